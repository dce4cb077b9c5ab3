#include "platform/system.hpp"

#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

#include "platform/win/wide.hpp"

namespace platform {

LocalTime localNow() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return {st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wYear};
}

std::chrono::milliseconds uptime() { return std::chrono::milliseconds(GetTickCount64()); }

std::optional<std::string> getEnv(const char* name) {
  std::wstring wname = win::widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return win::narrow(value);
}

std::string defaultProgramData() { return R"(C:\ProgramData)"; }

bool appendFile(const std::filesystem::path& path, std::string_view data) {
  // FILE_APPEND_DATA alone makes every write land at the end atomically.
  win::Handle f(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return false;
  DWORD written = 0;
  return WriteFile(f.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && written == data.size();
}

void prepareProcess() {
  SetConsoleOutputCP(CP_UTF8);
  // Messages end in a bare line feed, as on every platform; text mode would add carriage returns.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

base::Result<std::string> selfPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (int i = 0; i < 6; ++i) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return win::lastError("GetModuleFileName");
    if (n < buf.size()) {
      buf.resize(n);
      return win::narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
  return base::Error("GetModuleFileName: путь слишком длинный");
}

std::vector<std::string> commandLine(int, char**) {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(win::narrow(argv[i]));
  if (argv != nullptr) LocalFree(argv);
  return out;
}

namespace {
std::function<void()>& stopHandler() {
  static std::function<void()> handler;
  return handler;
}
}  // namespace

void onStopSignal(std::function<void()> fn) {
  static std::atomic<bool> asked{false};
  stopHandler() = std::move(fn);
  SetConsoleCtrlHandler(
      [](DWORD) -> BOOL {
        if (asked.exchange(true)) ExitProcess(1);
        stopHandler()();
        return TRUE;
      },
      TRUE);
}

void waitUntilKilled() {
  for (;;) Sleep(INFINITE);
}

}  // namespace platform
