#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace common {

// A one-shot signal: raised once, seen by every waiter from then on.
class StopSignal {
 public:
  void raise() {
    {
      std::lock_guard lock(mu_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  bool raised() {
    std::lock_guard lock(mu_);
    return raised_;
  }
  // True when raised within the wait.
  bool waitFor(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return raised_; });
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return raised_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace common
