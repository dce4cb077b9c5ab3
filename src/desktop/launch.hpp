#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace desktop {

enum class Launch {
  InstallService,  // "--install-service": the service installation request, no window
  DeepLink,        // "veltovpn://…" in any case: an invitation to hand to the page
  Tray,            // "--tray": started at login, the window created hidden
  Ordinary,
};

// What the first argument after the program path asks for; the others are
// not looked at.
Launch launchOf(const std::vector<std::string>& args);

// The first line of the diagnostic log: "запуск: версия 0.3.29, аргументы [--tray]".
// Control characters in an argument are written as escapes, so that an
// argument cannot start a line of its own in the log.
std::string startLine(std::string_view version, const std::vector<std::string>& args);

}  // namespace desktop
