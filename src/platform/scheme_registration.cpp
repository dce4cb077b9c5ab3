#include "platform/scheme_registration.hpp"

namespace platform {
namespace {

constexpr const char* kSchemeKey = "Software\\Classes\\veltovpn";

// One argument of an Exec line: in double quotes, where a quote, a backquote,
// a dollar sign and a backslash take a backslash before them. The whole value
// then goes through the general string escapes, which double every backslash
// again, and a literal percent sign is written twice so it is no field code.
std::optional<std::string> execArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::nullopt;
    switch (c) {
      case '"':
      case '`':
      case '$': quoted += "\\\\"; break;
      case '\\': quoted += "\\\\\\"; break;
      case '%': quoted += '%'; break;
      default: break;
    }
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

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
  auto exec = execArgument(program);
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
