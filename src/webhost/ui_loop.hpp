#pragma once

#include <functional>
#include <memory>

// The UI thread's loop: functions handed in from any thread run on it, in
// order. Windows needs it to be the window's message loop; elsewhere a plain
// queue does.
namespace webhost {

class UiLoop {
 public:
  virtual ~UiLoop() = default;
  // From any thread; runs `fn` on the loop's thread, after those before it.
  virtual void dispatch(std::function<void()> fn) = 0;
  // On the UI thread; returns after terminate().
  virtual void run() = 0;
  // From any thread.
  virtual void terminate() = 0;
};

// A queue under a lock, waited on by run().
std::unique_ptr<UiLoop> queueLoop();

}  // namespace webhost
