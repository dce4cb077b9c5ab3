#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A TCP listener on a loopback address that never accepts. On loopback a
// connect completes as soon as the system has answered the handshake, well
// under a millisecond, whether the server accepts or not. A held listener
// starts with its queue of finished handshakes full, so the system drops new
// handshakes: the client sends its SYN again after about a second (Linux) and
// connects then if the listener was released meanwhile, or not at all.
class HeldListener {
 public:
  HeldListener(int fd, int filler) : fd_(fd), filler_(filler) {}
  ~HeldListener();
  HeldListener(const HeldListener&) = delete;
  HeldListener& operator=(const HeldListener&) = delete;

  // Makes room: every later handshake completes at once.
  void release();

  // Takes one waiting connection every `interval` (for at most a minute), so
  // that each handshake in turn waits for a SYN retry: every connection to it
  // takes about a second, however loaded the machine.
  void pace(std::chrono::milliseconds interval);

 private:
  int fd_;
  int filler_;
  std::atomic<bool> stop_{false};
  std::thread pacer_;
};

struct ListenSpec {
  std::string address;  // 127.0.0.x or ::1
  bool held;
};

// Listeners for every spec, all on one port (returned in `port`), in the
// order of `specs`; empty when no common free port was found.
std::vector<std::unique_ptr<HeldListener>> listenOnOnePort(const std::vector<ListenSpec>& specs, std::uint16_t& port);

}  // namespace testing_support
