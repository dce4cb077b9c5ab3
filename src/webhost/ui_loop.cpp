/*
 * Runs functions from other threads on the thread that calls run(). dispatch() and terminate()
 * change the queue and the flag under one mutex and wake the waiting loop.
 */
#include "webhost/ui_loop.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace webhost {
namespace {

class QueueLoop final : public UiLoop {
 public:
  void dispatch(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    }
    wake_.notify_one();
  }

  void run() override {
    std::unique_lock lock(mu_);
    while (!done_) {
      wake_.wait(lock, [this] { return done_ || !queue_.empty(); });
      // The whole queue at once, run in order without the lock, so the
      // functions may dispatch more.
      auto batch = std::move(queue_);
      // A moved-from deque has no promised contents, so it is emptied explicitly.
      queue_.clear();
      lock.unlock();
      for (auto& fn : batch) {
        fn();
        // Checked after each function, so a terminate() called by one of them drops the rest of
        // the batch.
        std::lock_guard check(mu_);
        if (done_) break;
      }
      lock.lock();
    }
  }

  void terminate() override {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    wake_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<UiLoop> queueLoop() { return std::make_unique<QueueLoop>(); }

}  // namespace webhost
