#include "platform/launch_url.hpp"

#include <windows.h>

#include <vector>

#include "platform/command_line_quote.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "platform/win/wide.hpp"

namespace platform {

base::MaybeError launchUrl(const std::string& url) {
  auto chosen = getEnv("VELTOVPN_OPEN_COMMAND");
  std::vector<std::string> words;
  if (chosen && !chosen->empty()) {
    words = {*chosen, url};
  } else {
    // From the system folder, never whatever the search path finds first.
    auto rundll = systemToolPath("rundll32.exe");
    if (!rundll) return rundll.error();
    words = {*rundll, "url.dll,FileProtocolHandler", url};
  }
  std::wstring application = win::widen(words.front());
  std::wstring commandLine = win::widen(joinCommandLine(words));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Not waited for: the browser lives on its own.
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return win::lastError("не удалось запустить " + words.front());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return std::nullopt;
}

}  // namespace platform
