#include "platform/posix/socket_conn.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::posix {

base::Error sysError(const std::string& what, int err) { return base::Error(what + ": " + std::strerror(err)); }
base::Error sysError(const std::string& what) { return sysError(what, errno); }

SocketConn::~SocketConn() { ::close(fd_); }

base::Result<std::size_t> SocketConn::readSome(char* buf, std::size_t size, Deadline deadline) {
  for (;;) {
    if (interrupted_) return base::Error("соединение закрыто");
    ssize_t n = ::recv(fd_, buf, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return sysError("чтение");
    if (auto err = waitFor(POLLIN, deadline)) return *err;
  }
}

base::MaybeError SocketConn::writeAll(std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    if (interrupted_) return base::Error("соединение закрыто");
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return sysError("запись");
    if (auto err = waitFor(POLLOUT, deadline)) return err;
  }
  return std::nullopt;
}

void SocketConn::interrupt() {
  interrupted_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

bool SocketConn::peerLeft() {
  char byte;
  ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

base::MaybeError SocketConn::waitFor(short events, Deadline deadline) {
  pollfd p{fd_, events, 0};
  int left = millisLeft(deadline);
  int r = left == 0 ? 0 : ::poll(&p, 1, left);
  if (r == 0) return base::Error("время ожидания истекло");
  if (r < 0 && errno != EINTR) return sysError("ожидание");
  return std::nullopt;
}

}  // namespace platform::posix
