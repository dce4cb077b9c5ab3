#include "platform/service_host.hpp"

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/win/wide.hpp"

namespace platform {
namespace {

// Controls arrive on the dispatcher's thread through the handler function and
// are queued for `execute`, which runs on the service's own thread.
class QueuedControls final : public SvcControls {
 public:
  SvcControl next() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !queue_.empty(); });
    SvcControl c = queue_.front();
    queue_.pop_front();
    return c;
  }
  void push(SvcControl c) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(c);
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<SvcControl> queue_;
};

struct Running {
  std::wstring name;
  SvcExecute execute;
  QueuedControls controls;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
};

Running* g_running = nullptr;

DWORD WINAPI controlHandler(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto* running = static_cast<Running*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP: running->controls.push(SvcControl::Stop); break;
    case SERVICE_CONTROL_SHUTDOWN: running->controls.push(SvcControl::Shutdown); break;
    case SERVICE_CONTROL_INTERROGATE: running->controls.push(SvcControl::Interrogate); break;
    default: running->controls.push(SvcControl::Other); break;
  }
  return NO_ERROR;
}

void report(SERVICE_STATUS_HANDLE handle, DWORD state, DWORD accepted) {
  SERVICE_STATUS st{};
  st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  st.dwCurrentState = state;
  st.dwControlsAccepted = accepted;
  st.dwWin32ExitCode = NO_ERROR;
  st.dwServiceSpecificExitCode = 0;
  st.dwCheckPoint = 0;
  st.dwWaitHint = 0;
  SetServiceStatus(handle, &st);
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  Running* running = g_running;
  running->statusHandle = RegisterServiceCtrlHandlerExW(running->name.c_str(), controlHandler, running);
  if (running->statusHandle == nullptr) return;
  running->execute(running->controls, [running](const SvcStatus& s) {
    DWORD state = s.state == SvcState::StartPending ? SERVICE_START_PENDING
                  : s.state == SvcState::Running    ? SERVICE_RUNNING
                                                    : SERVICE_STOP_PENDING;
    report(running->statusHandle, state, s.acceptsStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0);
  });
  report(running->statusHandle, SERVICE_STOPPED, 0);
}

}  // namespace

base::MaybeError runServiceDispatcher(const std::string& name, SvcExecute execute) {
  Running running;
  running.name = win::widen(name);
  running.execute = std::move(execute);
  g_running = &running;
  SERVICE_TABLE_ENTRYW table[] = {{running.name.data(), serviceMain}, {nullptr, nullptr}};
  base::MaybeError result;
  if (!StartServiceCtrlDispatcherW(table)) result = win::lastError("StartServiceCtrlDispatcher");
  g_running = nullptr;
  return result;
}

}  // namespace platform
