#pragma once

#include <chrono>
#include <map>
#include <string>

// When the way out of the computer changed, so that the core's connections
// to the server, made over the old way, are given up at once instead of
// after their timeouts: the system's default routes are watched (a new
// network, the cable or Wi-Fi back after sleep), and a change is acted on
// once the routes have been quiet for a moment. A route taken away and put
// back in that moment (a lease renewed) is no change.
namespace core {

// How long the routes must stay quiet before a change counts.
inline constexpr std::chrono::milliseconds kNetworkQuietPeriod{1000};

class NetworkChanges {
 public:
  // A default route of the system (its family, gateway, interface and
  // metric in `key`) appeared or went away.
  void note(const std::string& key, bool present);
  // The system's notices were lost (its queue overflowed): whatever changed
  // in them counts as a change.
  void noteLost() { lost_ = true; }
  // Whether the default routes differ from what they were when this was
  // last asked; from now on they are compared with what they are now.
  bool take();

 private:
  struct Route {
    bool before = false;
    bool now = false;
  };
  std::map<std::string, Route> routes_;
  bool lost_ = false;
};

}  // namespace core
