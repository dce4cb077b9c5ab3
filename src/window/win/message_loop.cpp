/*
 * Carries functions from other threads onto the UI thread. dispatch() stores a function in a
 * mutex-guarded queue and posts WM_APP to a message-only window; when run() dispatches that
 * message, queueProc finds the loop through the window's user data and drain() runs what is
 * queued. messageLoop() has to be called on the thread that will call run(), because both the
 * window's messages and the WM_QUIT from terminate() go to the thread that called it.
 */
#include "window/win/message_loop.hpp"

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "platform/win/wide.hpp"

namespace window::win {
namespace {

constexpr wchar_t kQueueClass[] = L"VeltoVPN.Queue";

class MessageLoop final : public webhost::UiLoop {
 public:
  explicit MessageLoop(DWORD thread) : thread_(thread) {}
  ~MessageLoop() override {
    // DestroyWindow works only on the thread that created the window, so the loop must also be
    // destroyed there.
    if (queueWindow_ != nullptr) DestroyWindow(queueWindow_);
  }

  base::MaybeError open() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = queueProc;
    cls.hInstance = instance;
    cls.lpszClassName = kQueueClass;
    // The class outlives the loop, so a second loop in the same process finds it registered and
    // uses it.
    if (RegisterClassExW(&cls) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return platform::win::lastError("очередь окна: класс не зарегистрирован");
    }
    queueWindow_ = CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (queueWindow_ == nullptr) return platform::win::lastError("очередь окна не создана");
    SetWindowLongPtrW(queueWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return std::nullopt;
  }

  void dispatch(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    }
    // One message per function, though the first may run them all: after three quick dispatches
    // one WM_APP drains three functions and the other two find the queue empty.
    PostMessageW(queueWindow_, WM_APP, 0, 0);
  }

  void run() override {
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
      // Gives Tab and the other dialog keys their meaning; a message handled here is already
      // processed and must not be dispatched again.
      if (root != nullptr && IsDialogMessageW(root, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  // PostQuitMessage would end only the calling thread's loop; naming the thread lets any thread
  // stop this one.
  void terminate() override { PostThreadMessageW(thread_, WM_QUIT, 0, 0); }

 private:
  static LRESULT CALLBACK queueProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
      auto* loop = reinterpret_cast<MessageLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (loop != nullptr) loop->drain();
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  // The whole queue at once, run in order without the lock, so the functions
  // may dispatch more.
  void drain() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mu_);
      batch.swap(queue_);
    }
    for (auto& fn : batch) fn();
  }

  const DWORD thread_;
  HWND queueWindow_ = nullptr;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace

base::Result<std::unique_ptr<webhost::UiLoop>> messageLoop() {
  auto loop = std::make_unique<MessageLoop>(GetCurrentThreadId());
  if (auto err = loop->open()) return *err;
  return std::unique_ptr<webhost::UiLoop>(std::move(loop));
}

}  // namespace window::win
