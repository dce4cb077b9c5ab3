#include "platform/process.hpp"

#include <windows.h>

#include <thread>

#include "platform/command_line_quote.hpp"
#include "platform/win/wide.hpp"

namespace platform {
namespace {

struct Pipe {
  win::Handle read, write;
};

// Both ends start uninheritable; the child's end is handed over explicitly
// through the handle list below.
base::Result<Pipe> makePipe() {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return win::lastError("CreatePipe");
  Pipe p;
  p.read.reset(r);
  p.write.reset(w);
  return p;
}

// The list of handles the child may inherit. Without it a child inherits
// every inheritable handle of the process, including the pipe ends of another
// child started at the same moment, whose output would then never end.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  ~InheritOnly() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }

  base::MaybeError init() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
      return win::lastError("InitializeProcThreadAttributeList");
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return win::lastError("UpdateProcThreadAttribute");
    }
    return std::nullopt;
  }

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

void writeAll(win::Handle in, std::string input) {
  std::size_t sent = 0;
  while (sent < input.size()) {
    DWORD n = 0;
    if (!WriteFile(in.get(), input.data() + sent, static_cast<DWORD>(input.size() - sent), &n, nullptr)) return;
    sent += n;
  }
}

}  // namespace

base::Result<ProcessResult> runProcess(const std::string& program, const std::vector<std::string>& args,
                                       std::string_view input) {
  auto out = makePipe();
  if (!out) return out.error();
  auto in = makePipe();
  if (!in) return in.error();
  if (!SetHandleInformation(out->write.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
      !SetHandleInformation(in->read.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return win::lastError("SetHandleInformation");
  }
  InheritOnly inherit({in->read.get(), out->write.get()});
  if (auto err = inherit.init()) return *err;

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = in->read.get();
  si.StartupInfo.hStdOutput = out->write.get();
  si.StartupInfo.hStdError = out->write.get();
  si.lpAttributeList = inherit.get();

  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::wstring commandLine = win::widen(joinCommandLine(words));
  std::wstring application = win::widen(program);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                      nullptr, nullptr, &si.StartupInfo, &pi)) {
    return win::lastError("не удалось запустить " + program);
  }
  win::Handle process(pi.hProcess);
  CloseHandle(pi.hThread);
  // Only the child may hold these ends, or the output never ends.
  out->write.reset();
  in->read.reset();

  // The input is written from its own thread while the output is read here,
  // so that neither side can fill a pipe and wait for the other.
  std::thread writer(writeAll, std::move(in->write), std::string(input));
  ProcessResult result;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(out->read.get(), buf, sizeof buf, &n, nullptr) && n > 0) result.output.append(buf, n);
  writer.join();
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  result.exitCode = static_cast<int>(code);
  return result;
}

base::Result<std::string> systemToolPath(std::string_view name) {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return win::lastError("системная папка");
  return win::narrow(std::wstring(folder, n) + L"\\" + win::widen(name));
}

std::string consoleText(const std::string& bytes) {
  if (bytes.empty()) return {};
  int n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return win::narrow(wide);
}

}  // namespace platform
