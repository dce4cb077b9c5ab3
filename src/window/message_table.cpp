/*
 * Sorts a message into one Action by its number, with the tray, panel and exit flags deciding
 * whether several of them are acted on. The tray callback and the thumbnail buttons each bundle
 * several events under one message, so a helper picks the Action from a low word.
 */
#include "window/message_table.hpp"

namespace window {
namespace {

std::uint32_t low(std::uint64_t v) { return static_cast<std::uint32_t>(v & 0xFFFF); }
std::uint32_t high(std::uint64_t v) { return static_cast<std::uint32_t>((v >> 16) & 0xFFFF); }

Action trayCallback(std::int64_t lParam) {
  switch (low(static_cast<std::uint64_t>(lParam))) {
    case msg::kLButtonUp: return Action::TogglePanel;
    case msg::kLButtonDblClk:
    case msg::kBalloonClick: return Action::ShowWindow;
    case msg::kRButtonUp: return Action::Menu;
    default: return Action::AnswerZero;
  }
}

Action thumbButton(std::uint64_t wParam) {
  switch (low(wParam)) {
    case 1: return Action::ThumbToggle;
    case 2: return Action::ShowWindow;
    default: return Action::AnswerZero;
  }
}

}  // namespace

Action decide(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam, const ProcState& state) {
  // This number is known only at run time, so it cannot be a case label. Without the zero test,
  // message 0 would match an unregistered one.
  if (state.taskbarMessage != 0 && message == state.taskbarMessage) return Action::TaskbarButton;
  switch (message) {
    case msg::kDestroy: return state.hasTray ? Action::RemoveIcon : Action::PassOn;
    case msg::kSize: return state.hasTray ? Action::TellChrome : Action::PassOn;
    case msg::kActivate:
      return state.hasTray && state.panel && low(wParam) == msg::kInactive ? Action::HidePanel : Action::PassOn;
    // Once exiting is set, the close passes on instead of hiding the window again.
    case msg::kClose: return state.hasTray && !state.exiting ? Action::HideToTray : Action::PassOn;
    // A zero wParam means the session is not ending after all.
    case msg::kEndSession: return wParam != 0 ? Action::DropProxy : Action::PassOn;
    case msg::kNcCalcSize: return Action::CalcSize;
    case msg::kNcHitTest: return Action::HitTest;
    case msg::kCommand:
      // The high word holds the notification code and the low word the button: 0x18000001 gives
      // ThumbToggle.
      return state.hasTray && high(wParam) == msg::kThumbClicked ? thumbButton(wParam) : Action::PassOn;
    case msg::kDpiChanged: return Action::Refit;
    case msg::kTrayCallback: return state.hasTray ? trayCallback(lParam) : Action::PassOn;
    case msg::kWake: return state.hasTray ? Action::Wake : Action::AnswerZero;
    default: return Action::PassOn;
  }
}

}  // namespace window
