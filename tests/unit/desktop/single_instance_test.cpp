#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#ifndef _WIN32
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#endif

#include "scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(SingleInstance, SecondClaimIsRefusedUntilTheFirstEnds) {
#ifndef _WIN32
  testing_support::TempDir dir;
  desktop_test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
#endif
  auto first = claimInstance();
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_NE(*first, nullptr);
  auto second = claimInstance();
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(*second, nullptr);
  first->reset();
  auto third = claimInstance();
  ASSERT_TRUE(third.ok()) << third.error().text();
  EXPECT_NE(*third, nullptr);
}

#ifndef _WIN32
// Counts the wakes the listener hands over.
class Wakes {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++count_;
    cv_.notify_all();
  }
  bool reach(int n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

class WakeTest : public ::testing::Test {
 protected:
  // A later copy's connection to the first copy's socket.
  int connectToFirst() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir_.path() / "veltovpn-window.sock").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    return fd;
  }

  // A later copy that says what it likes; the first copy may hang up early.
  void send(const std::string& what) {
    int fd = connectToFirst();
    if (!what.empty()) (void)::send(fd, what.data(), what.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  testing_support::TempDir dir_;
  desktop_test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().string()};
  Wakes wakes_;
};

TEST_F(WakeTest, WakeReachesTheFirstCopy) {
  auto lock = claimInstance();
  ASSERT_TRUE(lock.ok() && *lock) << (lock.ok() ? "" : lock.error().text());
  // A wake sent before the first copy listens waits for it.
  wakeInstance();
  auto listener = (*lock)->listen([this] { wakes_.add(); });
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  EXPECT_TRUE(wakes_.reach(1));
  wakeInstance();
  EXPECT_TRUE(wakes_.reach(2));
  (*listener)->close();
  (*listener)->close();
  EXPECT_EQ(wakes_.count(), 2);
}

TEST_F(WakeTest, OnlyTheWakeLineWakes) {
  auto lock = claimInstance();
  ASSERT_TRUE(lock.ok() && *lock);
  auto listener = (*lock)->listen([this] { wakes_.add(); });
  ASSERT_TRUE(listener.ok());
  send("");
  send("wake");
  send("sleep\n");
  send(std::string(100000, 'w'));
  // A copy that connects and says nothing holds the listener for a second at most.
  int silent = connectToFirst();
  send("wake\n");
  EXPECT_TRUE(wakes_.reach(1));
  ::close(silent);
  (*listener)->close();
  EXPECT_EQ(wakes_.count(), 1);
}

TEST_F(WakeTest, CloseEndsAWaitingListenerAtOnce) {
  auto lock = claimInstance();
  ASSERT_TRUE(lock.ok() && *lock);
  auto listener = (*lock)->listen([this] { wakes_.add(); });
  ASSERT_TRUE(listener.ok());
  // Closing while a connected copy says nothing: the read wait gives way too.
  send("");
  int silent = connectToFirst();
  listener->reset();
  ::close(silent);
  EXPECT_EQ(wakes_.count(), 0);
}

TEST_F(WakeTest, NoFirstCopyMeansNothingToWake) {
  wakeInstance();
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "veltovpn-window.sock"));
}

TEST_F(WakeTest, KilledCopyLeavesNothingThatBlocks) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = claimInstance();
    char ok = lock.ok() && *lock ? 1 : 0;
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, 1);
  auto held = claimInstance();
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(*held, nullptr);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(std::filesystem::exists(dir_.path() / "veltovpn-window.sock"));

  auto lock = claimInstance();
  ASSERT_TRUE(lock.ok() && *lock) << (lock.ok() ? "" : lock.error().text());
  auto listener = (*lock)->listen([this] { wakes_.add(); });
  ASSERT_TRUE(listener.ok()) << listener.error().text();
  wakeInstance();
  EXPECT_TRUE(wakes_.reach(1));
}

TEST_F(WakeTest, ForeignLockFileIsRefused) {
  // A link in the lock file's place is never followed.
  std::filesystem::create_symlink(dir_.path() / "elsewhere", dir_.path() / "veltovpn-window.lock");
  auto lock = claimInstance();
  EXPECT_FALSE(lock.ok());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "elsewhere"));
}
#endif

}  // namespace
}  // namespace platform
