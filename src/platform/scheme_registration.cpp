#include "platform/scheme_registration.hpp"

#include "platform/desktop_entry.hpp"

namespace platform {
namespace {

constexpr const char* kSchemeKey = "Software\\Classes\\veltovpn";

}  // namespace

std::vector<ClassValue> schemeClassValues(const std::string& program) {
  std::string key = kSchemeKey;
  return {
      {key, "", "URL:Velto VPN"},
      {key, "URL Protocol", ""},
      {key + "\\DefaultIcon", "", "\"" + program + "\",1"},
      {key + "\\shell\\open\\command", "", "\"" + program + "\" \"%1\""},
  };
}

std::optional<std::string> schemeDesktopEntry(const std::string& program) {
  auto exec = desktopExecArgument(program);
  if (!exec) return std::nullopt;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velto VPN\n"
         "Exec=" +
         *exec +
         " %u\n"
         "MimeType=x-scheme-handler/veltovpn;\n"
         "NoDisplay=true\n"
         "Terminal=false\n";
}

std::filesystem::path schemeEntryFolder(const std::optional<std::string>& xdgDataHome,
                                        const std::optional<std::string>& home) {
  // Relative values of the XDG variables are to be ignored, as if unset.
  if (xdgDataHome && !xdgDataHome->empty() && xdgDataHome->front() == '/')
    return std::filesystem::path(*xdgDataHome) / "applications";
  if (home && !home->empty()) return std::filesystem::path(*home) / ".local" / "share" / "applications";
  return {};
}

}  // namespace platform
