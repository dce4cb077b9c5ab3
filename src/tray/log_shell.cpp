/*
 * Passes each tip, icon state, badge and balloon to the diagnostic log as it arrives. No state is
 * kept, so a repeated call is logged again.
 */
#include "tray/log_shell.hpp"

namespace tray {

void LogShell::setTip(const std::string& text) { log_.Line("значок: подсказка «" + text + "»"); }

void LogShell::setIcon(bool connected) { log_.Line(connected ? "значок: подключено" : "значок: не подключено"); }

// The connected flag is left out of the log; only the description is recorded.
void LogShell::setBadge(bool, const std::string& description) {
  log_.Line("значок: метка на панели задач «" + description + "»");
}

void LogShell::balloon(const std::string& title, const std::string& text, BalloonKind kind) {
  log_.Line(std::string(kind == BalloonKind::Warning ? "значок: предупреждение «" : "значок: уведомление «") + title +
            "» — " + text);
}

}  // namespace tray
