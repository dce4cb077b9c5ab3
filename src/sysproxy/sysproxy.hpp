#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/diag.hpp"
#include "common/proto.hpp"
#include "platform/internet_settings.hpp"
#include "store/profile.hpp"

// The user's Internet proxy while the tunnel runs in proxy mode: the service
// offers a local HTTP proxy that nothing uses unless the settings point at it.
// What was there before is kept in the profile, so a program that was killed
// while proxied puts the user's values back at its next start.
namespace sysproxy {

inline constexpr std::string_view kEnable = "ProxyEnable";
inline constexpr std::string_view kServer = "ProxyServer";
inline constexpr std::string_view kOverride = "ProxyOverride";
// Local and private-network addresses go direct.
inline constexpr std::string_view kBypass = "<local>;localhost;127.*;10.*;172.16.*;192.168.*";

// One per process, shared by the tray's status watcher (syncProxy) and the
// way out (dropProxy).
class SystemProxy {
 public:
  SystemProxy(store::Profile& profile, platform::InternetSettings& settings, diag::Log& log)
      : profile_(profile), settings_(settings), log_(log) {}

  // After every status poll: points the settings at the service's proxy while
  // the tunnel is up in proxy mode, and puts the user's values back otherwise
  // (`status` is absent when the poll failed).
  void syncProxy(const std::optional<proto::Status>& status);

  // On the way out: puts the user's values back when our proxy is in place.
  // Polls that finish afterwards change nothing, so a watcher still running
  // cannot set the proxy again behind the exit.
  void dropProxy();

 private:
  void setProxy(const std::string& address, const store::ProxyState& state);
  void restoreProxy(const store::ProxyState& state);
  bool stillOurs(const std::string& address);
  void refreshInternet();

  store::Profile& profile_;
  platform::InternetSettings& settings_;
  diag::Log& log_;
  // Held across the settings' reads and writes: a poll and the exit must not
  // interleave, or the exit's restore could be followed by the poll's set.
  std::mutex mu_;
  bool dropped_ = false;
  // The address this run has seen in the settings. A saved state inherited
  // from an earlier run is checked once against the settings before it is
  // trusted: that run may have ended between saving it and writing them.
  std::string seen_;
};

}  // namespace sysproxy
