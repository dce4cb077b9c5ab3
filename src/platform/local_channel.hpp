#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace platform {

using Deadline = std::chrono::steady_clock::time_point;

// One connection of the local control channel (a named pipe on Windows, a
// unix socket elsewhere). Reads and writes wait at most until their deadline.
class Conn {
 public:
  virtual ~Conn() = default;

  // Up to `size` bytes; 0 means the peer closed its side.
  virtual base::Result<std::size_t> readSome(char* buf, std::size_t size, Deadline deadline) = 0;
  virtual base::MaybeError writeAll(std::string_view data, Deadline deadline) = 0;
  // Wakes any read or write in progress on another thread and fails all later
  // ones; the owner still destroys the object.
  virtual void interrupt() = 0;
};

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
