#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "base/error.hpp"

namespace platform {

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline deadlineAfter(std::chrono::milliseconds limit) { return std::chrono::steady_clock::now() + limit; }

// Milliseconds left until the deadline, 0 when it has passed, capped so that it
// fits every system call's timeout argument.
inline int millisLeft(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000000 ? 1000000 : static_cast<int>(left.count());
}

// One byte-stream connection: the local control channel (a named pipe on
// Windows, a unix socket elsewhere) or TCP. Reads and writes wait at most
// until their deadline.
class Conn {
 public:
  virtual ~Conn() = default;

  // Up to `size` bytes; 0 means the peer closed its side.
  virtual base::Result<std::size_t> readSome(char* buf, std::size_t size, Deadline deadline) = 0;
  virtual base::MaybeError writeAll(std::string_view data, Deadline deadline) = 0;
  // Wakes any read or write in progress on another thread and fails all later
  // ones; the owner still destroys the object.
  virtual void interrupt() = 0;
  // True when the peer has closed its end and sent nothing left unread, so
  // the connection can only end; never waits.
  virtual bool peerLeft() = 0;
};

}  // namespace platform
