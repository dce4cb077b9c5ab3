#pragma once

#include <atomic>
#include <string>

#include "platform/conn.hpp"

namespace platform::posix {

base::Error sysError(const std::string& what, int err);
base::Error sysError(const std::string& what);

// A connected stream socket in non-blocking mode; waits happen in poll().
class SocketConn final : public Conn {
 public:
  explicit SocketConn(int fd) : fd_(fd) {}
  ~SocketConn() override;

  base::Result<std::size_t> readSome(char* buf, std::size_t size, Deadline deadline) override;
  base::MaybeError writeAll(std::string_view data, Deadline deadline) override;
  void interrupt() override;
  bool peerLeft() override;

 private:
  base::MaybeError waitFor(short events, Deadline deadline);

  int fd_;
  std::atomic<bool> interrupted_{false};
};

}  // namespace platform::posix
