#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/diag.hpp"
#include "tray/texts.hpp"

// The notification icon's decisions: what the tooltip says, which icon and
// taskbar badge show, when a balloon pops up, and what the menu offers. The
// drawing itself is the shell's.
namespace tray {

// "service" is the tray's own phase for a service that does not answer.
inline constexpr std::string_view kPhaseService = "service";

enum class BalloonKind { Info = 1, Warning = 2 };

// What the system shows. Windows: the notification icon and the taskbar;
// Linux: a stand-in that writes to the diagnostic log.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual void setTip(const std::string& text) = 0;
  virtual void setIcon(bool connected) = 0;
  virtual void setBadge(bool connected, const std::string& description) = 0;
  virtual void balloon(const std::string& title, const std::string& text, BalloonKind kind) = 0;
  // The page handed in new texts; what shows them outside the tip and the
  // badge (the taskbar buttons' tips) is redrawn.
  virtual void textsChanged() {}
};

// The icon menu's items in order; a separator comes before the last.
enum class MenuItem { Toggle = 1, Open = 2, Exit = 3 };

struct MenuEntry {
  MenuItem item;
  std::string text;
};

// Lives on the UI thread: every call below is made there, so its fields need
// no lock.
class Tray {
 public:
  Tray(Shell& shell, Texts& texts, diag::Log& log) : shell_(shell), texts_(texts), log_(log) {}

  // The watcher's findings; the same three values twice change nothing.
  void apply(const std::string& phase, const std::string& location, bool retry);

  // The binding veltoSetTexts: replaces the texts and redraws what shows
  // them; answers the envelope {"data":null}, or {"error":...} when the
  // page's text was refused.
  std::string setTexts(std::string_view json);

  std::vector<MenuEntry> menu();

  // "Velto VPN — " and the phase in words (with the location when connected).
  std::string tip(const std::string& phase, const std::string& location);

  const std::string& phase() const { return phase_; }

  // The taskbar badge, "Velto VPN — " and the state in words as its
  // description; also when the taskbar announces the window's button.
  void setBadge(bool connected);

 private:
  void balloons(const std::string& oldPhase);

  Shell& shell_;
  Texts& texts_;
  diag::Log& log_;
  std::string phase_;
  std::string location_;
  bool retry_ = false;
  // A "connection lost" balloon showed and no "back" balloon has followed.
  bool lost_ = false;
};

}  // namespace tray
