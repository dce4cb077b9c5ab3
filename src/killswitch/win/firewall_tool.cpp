#include "killswitch/firewall_tool.hpp"

#include <windows.h>

#include "platform/win/wide.hpp"

namespace killswitch {
namespace {

// netsh from the system folder, never whatever PATH finds first.
std::optional<std::string> netshPath() {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  return platform::win::narrow(std::wstring(folder, n) + L"\\netsh.exe");
}

// Console programs write to a pipe in the OEM code page, not in UTF-8.
std::string fromOemCodePage(const std::string& bytes) {
  if (bytes.empty()) return {};
  int n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return platform::win::narrow(wide);
}

class Netsh final : public FirewallTool {
 public:
  ToolRun run(const std::vector<std::string>& args) override {
    auto path = netshPath();
    if (!path) return {};
    ToolRun r = toolRun(platform::runProcess(*path, args));
    r.output = fromOemCodePage(r.output);
    return r;
  }
};

}  // namespace

std::unique_ptr<FirewallTool> systemFirewallTool() { return std::make_unique<Netsh>(); }

}  // namespace killswitch
