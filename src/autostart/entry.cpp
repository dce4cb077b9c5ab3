#include "autostart/entry.hpp"

#include "platform/system.hpp"
#ifdef _WIN32
#include "platform/autostart_entry.hpp"
#else
#include "autostart/xdg_entry.hpp"
#endif

namespace autostart {
namespace {

// Inside a quoted Exec argument a backslash escapes '"', '`', '$' and '\'.
// The Exec value is then a string value of the file, where a backslash is
// itself written doubled; and '%' starts a field code unless doubled.
std::string execQuoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    switch (c) {
      case '"': out += R"(\\")"; break;
      case '`': out += R"(\\`)"; break;
      case '$': out += R"(\\$)"; break;
      case '\\': out += R"(\\\\)"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string commandLine(const std::string& programPath) { return "\"" + programPath + "\" " + kTrayArgument; }

base::Result<std::string> desktopEntry(const std::string& programPath) {
  for (unsigned char c : programPath) {
    if (c < 0x20 || c == 0x7f) return base::Error("путь к программе содержит управляющие символы");
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velto VPN\n"
         "Exec=" +
         execQuoted(programPath) + " " + kTrayArgument +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

#ifdef _WIN32
base::MaybeError setAutoStart(bool on) {
  if (!on) return platform::removeLoginEntry();
  auto path = platform::selfPath();
  if (!path) return path.error();
  return platform::writeLoginEntry(commandLine(*path));
}
#else
base::MaybeError setAutoStart(bool on) {
  if (!on) return removeXdgEntry();
  auto path = platform::selfPath();
  if (!path) return path.error();
  auto entry = desktopEntry(*path);
  if (!entry) return entry.error();
  return writeXdgEntry(*entry);
}
#endif

}  // namespace autostart
