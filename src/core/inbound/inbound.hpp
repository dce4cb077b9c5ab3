#pragma once

#include <string>

#include "base/error.hpp"

// An entry point of the core: where connections come in (an HTTP proxy
// today, the TUN adapter next). The instance opens every entry point before
// its thread runs, starts them on that thread, and stops them there first
// when it closes.
namespace core {

class Inbound {
 public:
  virtual ~Inbound() = default;
  virtual const std::string& tag() const = 0;
  // Takes the entry point's resources (a listening socket); on error nothing
  // stays taken.
  virtual base::MaybeError open() = 0;
  // Starts taking connections; on the instance's thread.
  virtual void start() = 0;
  // Takes no more connections; on the instance's thread. The connections
  // already taken end through the instance's close.
  virtual void stop() = 0;
  // The system's way out changed; called before the connections over the old
  // one are given up.
  virtual void networkChanged() {}
};

}  // namespace core
