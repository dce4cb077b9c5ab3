#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "platform/conn.hpp"

namespace platform {

class Listener {
 public:
  virtual ~Listener() = default;

  // Blocks until a peer connects; fails once close() was called.
  virtual base::Result<std::unique_ptr<Conn>> accept() = 0;
  // Safe from any thread; a blocked accept() returns with an error.
  virtual void close() = 0;
};

// The name the service listens on: the fixed pipe name on Windows; on Linux the
// socket path, taken from VELTOVPN_SOCKET when set.
std::string controlChannelName();

base::Result<std::unique_ptr<Listener>> listenLocal(const std::string& name);
base::Result<std::unique_ptr<Conn>> dialLocal(const std::string& name, std::chrono::milliseconds timeout);

}  // namespace platform
