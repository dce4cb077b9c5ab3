#include "platform/single_instance.hpp"

#include <windows.h>

#include "platform/win/wide.hpp"

namespace platform {
namespace {

// The wake is the window message WM_APP+2, which the window procedure takes.
class MessageWakeListener final : public WakeListener {
 public:
  void close() override {}
};

class MutexLock final : public InstanceLock {
 public:
  explicit MutexLock(HANDLE mutex) : mutex_(mutex) {}

  base::Result<std::unique_ptr<WakeListener>> listen(std::function<void()>) override {
    return std::unique_ptr<WakeListener>(std::make_unique<MessageWakeListener>());
  }

 private:
  win::Handle mutex_;
};

}  // namespace

base::Result<std::unique_ptr<InstanceLock>> claimInstance() {
  // In the global namespace, so that a copy in another session counts too.
  SetLastError(ERROR_SUCCESS);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\VeltoVPN-Window");
  DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS) {
    if (mutex != nullptr) CloseHandle(mutex);
    return std::unique_ptr<InstanceLock>();
  }
  // A copy in another session or with other rights holds it.
  if (err == ERROR_ACCESS_DENIED) return std::unique_ptr<InstanceLock>();
  if (mutex == nullptr) return win::codeError("CreateMutexW", err);
  return std::unique_ptr<InstanceLock>(std::make_unique<MutexLock>(mutex));
}

void wakeInstance() {
  // The window class and title are the web view host's.
  HWND window = FindWindowW(L"webview", L"Velto VPN");
  if (window != nullptr) PostMessageW(window, WM_APP + 2, 0, 0);
}

}  // namespace platform
