/*
 * Switches starting at login on or off by writing or removing one entry: a login entry on Windows,
 * a desktop file elsewhere. Switching on needs the running program's path first, and a failure
 * there returns before anything is written; switching off needs no path.
 */
#include "autostart/entry.hpp"

#include "platform/desktop_entry.hpp"
#include "platform/system.hpp"
#ifdef _WIN32
#include "platform/autostart_entry.hpp"
#else
#include "autostart/xdg_entry.hpp"
#endif

namespace autostart {

// The quotes keep a path with blanks in one piece, separate from the argument.
std::string commandLine(const std::string& programPath) { return "\"" + programPath + "\" " + kTrayArgument; }

base::Result<std::string> desktopEntry(const std::string& programPath) {
  auto exec = platform::desktopExecArgument(programPath);
  if (!exec) return base::Error("путь к программе содержит управляющие символы");
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velto VPN\n"
         "Exec=" +
         *exec + " " + kTrayArgument +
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
  // Text is built before any file is touched, so a refused path leaves an existing entry as it
  // was.
  auto entry = desktopEntry(*path);
  if (!entry) return entry.error();
  return writeXdgEntry(*entry);
}
#endif

}  // namespace autostart
