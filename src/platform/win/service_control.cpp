#include "platform/service_control.hpp"

#include <windows.h>

#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>

#include "platform/command_line_quote.hpp"
#include "platform/win/wide.hpp"

namespace platform {
namespace {

// Messages carry the system's own words for the error, which is what a
// person can act on; the name of the call would only be noise to them.
base::Error systemError(DWORD code) { return base::Error(win::errorText(code)); }

ControlError controlError(DWORD code) {
  ControlFault fault = code == ERROR_SERVICE_NOT_ACTIVE        ? ControlFault::NotActive
                       : code == ERROR_SERVICE_ALREADY_RUNNING ? ControlFault::AlreadyRunning
                       : code == ERROR_CANCELLED               ? ControlFault::Cancelled
                                                               : ControlFault::Other;
  return {fault, systemError(code)};
}

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() {
    if (h_ != nullptr) CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

// The command line of a service is parsed like any other: a program path with
// a blank in it unquoted would let "C:\Program.exe" run in our place.
std::wstring commandText(const ServiceCommand& command) {
  std::vector<std::string> words{command.program};
  words.insert(words.end(), command.args.begin(), command.args.end());
  return win::widen(joinCommandLine(words));
}

DWORD serviceRights(ServiceAccess access) {
  switch (access) {
    case ServiceAccess::Full: return SERVICE_ALL_ACCESS;
    case ServiceAccess::QueryStatus: return SERVICE_QUERY_STATUS;
    case ServiceAccess::StartAndQuery: return SERVICE_START | SERVICE_QUERY_STATUS;
    case ServiceAccess::StartStopAndQuery: return SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS;
  }
  return SERVICE_QUERY_STATUS;
}

class ScService final : public Service {
 public:
  explicit ScService(SC_HANDLE h) : h_(h) {}

  base::Result<std::string> commandLine() override {
    DWORD needed = 0;
    QueryServiceConfigW(h_.get(), nullptr, 0, &needed);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return systemError(GetLastError());
    // QUERY_SERVICE_CONFIGW holds pointers, so the buffer is made of them to keep its alignment.
    std::vector<void*> buf(needed / sizeof(void*) + 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (!QueryServiceConfigW(h_.get(), config, static_cast<DWORD>(buf.size() * sizeof(void*)), &needed))
      return systemError(GetLastError());
    return win::narrow(config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : L"");
  }

  base::MaybeError setCommand(const ServiceCommand& command) override {
    std::wstring text = commandText(command);
    if (!ChangeServiceConfigW(h_.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, text.c_str(), nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr)) {
      return systemError(GetLastError());
    }
    return std::nullopt;
  }

  base::MaybeError setDescription(std::string_view text) override {
    std::wstring description = win::widen(text);
    SERVICE_DESCRIPTIONW info{description.data()};
    if (!ChangeServiceConfig2W(h_.get(), SERVICE_CONFIG_DESCRIPTION, &info)) return systemError(GetLastError());
    return std::nullopt;
  }

  std::optional<AccessError> setAccessList(std::string_view sddl) override {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(win::widen(sddl).c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr)) {
      return AccessError{AccessStep::Parse, systemError(GetLastError())};
    }
    std::optional<AccessError> result;
    if (!SetServiceObjectSecurity(h_.get(), DACL_SECURITY_INFORMATION, sd))
      result = AccessError{AccessStep::Apply, systemError(GetLastError())};
    LocalFree(sd);
    return result;
  }

  base::Result<ServiceState> state() override {
    SERVICE_STATUS st{};
    if (!QueryServiceStatus(h_.get(), &st)) return systemError(GetLastError());
    switch (st.dwCurrentState) {
      case SERVICE_STOPPED: return ServiceState::Stopped;
      case SERVICE_RUNNING: return ServiceState::Running;
      default: return ServiceState::Other;
    }
  }

  MaybeControlError start() override {
    if (!StartServiceW(h_.get(), 0, nullptr)) return controlError(GetLastError());
    return std::nullopt;
  }

  MaybeControlError stop() override {
    SERVICE_STATUS st{};
    if (!ControlService(h_.get(), SERVICE_CONTROL_STOP, &st)) return controlError(GetLastError());
    return std::nullopt;
  }

  base::MaybeError remove() override {
    if (!DeleteService(h_.get())) return systemError(GetLastError());
    return std::nullopt;
  }

 private:
  ScHandle h_;
};

class ScManager final : public ServiceManager {
 public:
  explicit ScManager(SC_HANDLE h) : h_(h) {}

  base::Result<std::unique_ptr<Service>> open(std::string_view name, ServiceAccess access) override {
    SC_HANDLE s = OpenServiceW(h_.get(), win::widen(name).c_str(), serviceRights(access));
    if (s == nullptr) return systemError(GetLastError());
    return std::unique_ptr<Service>(std::make_unique<ScService>(s));
  }

  base::Result<std::unique_ptr<Service>> create(const ServiceConfig& config) override {
    std::wstring command = commandText(config.command);
    // No account and no password: LocalSystem. No load-order group, no
    // dependencies; recovery actions and the service SID stay the system's
    // defaults.
    SC_HANDLE s = CreateServiceW(h_.get(), win::widen(config.name).c_str(), win::widen(config.displayName).c_str(),
                                 SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                 SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (s == nullptr) return systemError(GetLastError());
    return std::unique_ptr<Service>(std::make_unique<ScService>(s));
  }

 private:
  ScHandle h_;
};

class ScControl final : public ServiceControl {
 public:
  base::Result<std::unique_ptr<ServiceManager>> connect(ManagerAccess access) override {
    DWORD rights = access == ManagerAccess::Full ? SC_MANAGER_ALL_ACCESS : SC_MANAGER_CONNECT;
    SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, rights);
    if (m == nullptr) return systemError(GetLastError());
    return std::unique_ptr<ServiceManager>(std::make_unique<ScManager>(m));
  }

  MaybeControlError runElevated(const std::string& program, const std::vector<std::string>& args) override {
    std::wstring file = win::widen(program);
    std::wstring params = win::widen(joinCommandLine(args));
    // The shell may hand the verb to extensions it reaches through COM, so
    // COM must be up on this thread; "--install-service" calls this before
    // anything else has started it. A thread where it already runs in
    // another model keeps that model.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    auto done =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"runas", file.c_str(), params.c_str(), nullptr, SW_HIDE));
    // Values up to 32 mean failure; the reason, a declined prompt included,
    // is left as the thread's last error.
    DWORD code = done > 32 ? ERROR_SUCCESS : GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (done > 32) return std::nullopt;
    return controlError(code != ERROR_SUCCESS ? code : static_cast<DWORD>(done));
  }
};

}  // namespace

ServiceControl& systemServiceControl() {
  static ScControl control;
  return control;
}

}  // namespace platform
