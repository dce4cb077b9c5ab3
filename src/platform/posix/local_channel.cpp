#include "platform/local_channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/accept_step.hpp"
#include "platform/channel_access.hpp"
#include "platform/posix/socket_conn.hpp"

namespace platform {
namespace {

using posix::SocketConn;
using posix::sysError;

constexpr const char* kDefaultSocket = "/run/veltovpn/veltovpn.sock";

base::MaybeError setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return sysError("fcntl");
  return std::nullopt;
}

base::Result<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return base::Error("путь сокета слишком длинный: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// The folder holds the socket; if anybody but us could write to it, they could
// swap the socket for their own and talk to every client as the service.
base::MaybeError prepareFolder(const std::string& path) {
  auto dir = std::filesystem::path(path).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Error("папка канала " + dir.string() + ": " + ec.message());
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return sysError("папка канала " + dir.string());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return base::Error("папка канала " + dir.string() + " принадлежит не службе или открыта на запись другим");
  return std::nullopt;
}

// A socket file left by a crashed run is removed; one that still answers belongs
// to a running copy of the service and is left alone.
base::MaybeError clearStaleSocket(const std::string& path, const sockaddr_un& addr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISSOCK(st.st_mode)) return base::Error(path + " занят, и это не сокет");
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return sysError("socket");
  int r = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::close(probe);
  if (r == 0) return base::Error(path + " уже слушает другая копия службы");
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sysError("unlink " + path);
  return std::nullopt;
}

class UnixListener final : public Listener {
 public:
  UnixListener(int fd, int wakeRead, int wakeWrite, std::string path)
      : fd_(fd), wakeRead_(wakeRead), wakeWrite_(wakeWrite), path_(std::move(path)) {}
  ~UnixListener() override {
    ::close(fd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    ::unlink(path_.c_str());
  }

  base::Result<std::unique_ptr<Conn>> accept() override {
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return sysError("accept");
      }
      if (p[1].revents != 0) return base::Error("канал закрыт");
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) {
        int err = errno;
        switch (socketAcceptStep(err)) {
          case AcceptStep::Serve:
          case AcceptStep::Wait:
          case AcceptStep::Again: continue;
          case AcceptStep::Pause:
            // The waiting client keeps the socket readable; only close() may cut the pause short.
            pollWake(100);
            continue;
          case AcceptStep::Fail: return sysError("accept", err);
        }
      }
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !unixPeerAllowed(cred.uid)) {
        ::close(c);
        continue;
      }
      return std::unique_ptr<Conn>(new SocketConn(c));
    }
  }

  void close() override {
    char b = 1;
    (void)!::write(wakeWrite_, &b, 1);
  }

 private:
  // True once close() was called; waits up to `ms` for it.
  bool pollWake(int ms) {
    pollfd p{wakeRead_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  int fd_, wakeRead_, wakeWrite_;
  std::string path_;
};

}  // namespace

std::string controlChannelName() {
  const char* env = std::getenv("VELTOVPN_SOCKET");
  return env != nullptr && *env != '\0' ? env : kDefaultSocket;
}

base::Result<std::unique_ptr<Listener>> listenLocal(const std::string& name) {
  auto addr = socketAddress(name);
  if (!addr) return addr.error();
  if (auto err = prepareFolder(name)) return *err;
  if (auto err = clearStaleSocket(name, *addr)) return *err;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return sysError("socket");
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    auto err = sysError("bind " + name);
    ::close(fd);
    return err;
  }
  // Everybody may reach the socket; who gets served is decided per peer by its credentials.
  if (::chmod(name.c_str(), 0666) != 0 || ::listen(fd, SOMAXCONN) != 0 || setNonBlocking(fd)) {
    auto err = sysError("listen " + name);
    ::close(fd);
    ::unlink(name.c_str());
    return err;
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    auto err = sysError("pipe");
    ::close(fd);
    ::unlink(name.c_str());
    return err;
  }
  return std::unique_ptr<Listener>(new UnixListener(fd, wake[0], wake[1], name));
}

base::Result<std::unique_ptr<Conn>> dialLocal(const std::string& name, std::chrono::milliseconds timeout) {
  auto addr = socketAddress(name);
  if (!addr) return addr.error();
  Deadline deadline = deadlineAfter(timeout);
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return sysError("socket");
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0)
      return std::unique_ptr<Conn>(new SocketConn(fd));
    int err = errno;
    ::close(fd);
    // A full backlog answers EAGAIN at once; give the server a moment, within the limit.
    if (err != EAGAIN || std::chrono::steady_clock::now() >= deadline) return sysError("connect " + name, err);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace platform
