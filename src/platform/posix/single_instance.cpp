#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/posix/socket_conn.hpp"
#include "platform/system.hpp"

namespace platform {
namespace {

using posix::sysError;
using Clock = std::chrono::steady_clock;

constexpr const char* kLockName = "veltovpn-window.lock";
constexpr const char* kSocketName = "veltovpn-window.sock";
constexpr std::string_view kWake = "wake\n";
// How long a later copy tries to reach the first one, and how long the first
// one waits for a connected copy to say what it wants.
constexpr auto kWakeLimit = std::chrono::seconds(1);
constexpr auto kReadLimit = std::chrono::seconds(1);

// A descriptor closed on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The folder holds the lock and the socket; it must be ours alone, or
// somebody else could hold the lock for us or answer our wakes.
bool privateFolder(const struct stat& st, bool strict) {
  mode_t others = strict ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & others) == 0;
}

// $XDG_RUNTIME_DIR when it is set, absolute and ours; else /tmp/veltovpn-<uid>,
// made owner-only here, and refused when somebody else made it or it is a link.
base::Result<std::string> runtimeFolder() {
  auto xdg = getEnv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (xdg && !xdg->empty() && xdg->front() == '/' && ::lstat(xdg->c_str(), &st) == 0 && privateFolder(st, false))
    return *xdg;
  std::string dir = "/tmp/veltovpn-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sysError("mkdir " + dir);
  if (::lstat(dir.c_str(), &st) != 0) return sysError(dir);
  if (!privateFolder(st, true)) return base::Error("папка " + dir + " чужая или открыта другим");
  return dir;
}

base::Result<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return base::Error("путь сокета слишком длинный: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Waits for `events` on `fd` until the deadline; false on timeout, on an
// error, or when `stop` (if any) becomes readable first.
bool waitFor(int fd, short events, Clock::time_point deadline, int stop = -1) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
    int n = ::poll(p, stop >= 0 ? 2 : 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (stop >= 0 && p[1].revents != 0) return false;
    return (p[0].revents & events) != 0;
  }
}

// The first copy's ear: accepts one later copy at a time, reads its short
// line within a second and calls back for a wake.
class SocketWakeListener final : public WakeListener {
 public:
  SocketWakeListener(std::shared_ptr<Fd> socket, int stopRead, int stopWrite, std::function<void()> onWake)
      : socket_(std::move(socket)), stopRead_(stopRead), stopWrite_(stopWrite), onWake_(std::move(onWake)) {}
  ~SocketWakeListener() override { close(); }

  void start() {
    thread_ = std::thread([this] { loop(); });
  }

  void close() override {
    std::lock_guard lock(closeMu_);
    if (thread_.joinable()) {
      char b = 1;
      (void)!::write(stopWrite_.get(), &b, 1);
      thread_.join();
    }
  }

 private:
  void loop() {
    for (;;) {
      pollfd p[2] = {{socket_->get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents != 0) return;
      Fd conn(::accept4(socket_->get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (conn.get() < 0) {
        // A failing accept (out of descriptors) must not spin the thread.
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
          waitFor(stopRead_.get(), POLLIN, Clock::now() + std::chrono::milliseconds(100));
        continue;
      }
      if (fromUs(conn.get()) && readWake(conn.get())) onWake_();
    }
  }

  static bool fromUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
  }

  bool readWake(int fd) {
    auto deadline = Clock::now() + kReadLimit;
    std::string got;
    char buf[16];
    while (got.size() < kWake.size()) {
      if (!waitFor(fd, POLLIN, deadline, stopRead_.get())) return false;
      ssize_t n = ::read(fd, buf, std::min(sizeof buf, kWake.size() - got.size()));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got == kWake;
  }

  std::shared_ptr<Fd> socket_;
  Fd stopRead_, stopWrite_;
  std::function<void()> onWake_;
  std::mutex closeMu_;
  std::thread thread_;
};

class FileInstanceLock final : public InstanceLock {
 public:
  FileInstanceLock(int lockFd, std::string socketPath) : lock_(lockFd), socketPath_(std::move(socketPath)) {}
  ~FileInstanceLock() override {
    // The socket goes before the lock, so it never removes the socket of a
    // copy that took the lock after us.
    if (socket_) ::unlink(socketPath_.c_str());
  }

  // Listening starts with the lock, so a later copy's wake waits in the
  // socket's queue until listen() is called.
  base::MaybeError bindSocket() {
    auto addr = socketAddress(socketPath_);
    if (!addr) return addr.error();
    // Whatever is left at this name belongs to a copy that has ended: we hold the lock.
    if (::unlink(socketPath_.c_str()) != 0 && errno != ENOENT) return sysError("unlink " + socketPath_);
    auto fd = std::make_shared<Fd>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd->get() < 0) return sysError("socket");
    if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
      return sysError("bind " + socketPath_);
    ::chmod(socketPath_.c_str(), 0600);
    if (::listen(fd->get(), 16) != 0) {
      int err = errno;
      ::unlink(socketPath_.c_str());
      return sysError("listen " + socketPath_, err);
    }
    socket_ = std::move(fd);
    return std::nullopt;
  }

  void keepError(base::Error e) { bindError_ = std::move(e); }

  base::Result<std::unique_ptr<WakeListener>> listen(std::function<void()> onWake) override {
    if (!socket_) return bindError_.value_or(base::Error("сокет пробуждения не создан"));
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) return sysError("pipe");
    auto listener = std::make_unique<SocketWakeListener>(socket_, stop[0], stop[1], std::move(onWake));
    try {
      listener->start();
    } catch (const std::system_error& e) {
      return base::Error(std::string("поток пробуждения не запущен: ") + e.what());
    }
    return std::unique_ptr<WakeListener>(std::move(listener));
  }

 private:
  Fd lock_;
  std::string socketPath_;
  std::shared_ptr<Fd> socket_;
  std::optional<base::Error> bindError_;
};

}  // namespace

base::Result<std::unique_ptr<InstanceLock>> claimInstance() {
  auto dir = runtimeFolder();
  if (!dir) return dir.error();
  std::string lockPath = *dir + "/" + kLockName;
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("open " + lockPath);
  auto lock = std::make_unique<FileInstanceLock>(fd, *dir + "/" + kSocketName);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return base::Error(lockPath + " — не обычный файл или чужой");
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
    return sysError("flock " + lockPath);
  }
  // Without the socket this copy is still the first; it only cannot be woken.
  if (auto err = lock->bindSocket()) lock->keepError(*err);
  return std::unique_ptr<InstanceLock>(std::move(lock));
}

void wakeInstance() {
  auto dir = runtimeFolder();
  if (!dir) return;
  auto addr = socketAddress(*dir + "/" + kSocketName);
  if (!addr) return;
  auto deadline = Clock::now() + kWakeLimit;
  // The first copy binds its socket right after taking the lock; a copy that
  // comes in between finds no socket yet, or the one a killed copy left, and
  // tries again for a moment.
  while (Clock::now() < deadline) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      if (waitFor(fd.get(), POLLOUT, deadline)) (void)!::send(fd.get(), kWake.data(), kWake.size(), MSG_NOSIGNAL);
      return;
    }
    // A full queue means the first copy has wakes enough waiting already.
    if (errno != ENOENT && errno != ECONNREFUSED) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace platform
