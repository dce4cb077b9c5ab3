#pragma once

#include <cstdint>

// What the window procedure does with each message it takes an interest in.
// The decision is made here from plain numbers; the procedure then performs
// it with the system's calls.
namespace window {

namespace msg {
inline constexpr std::uint32_t kDestroy = 0x0002;
inline constexpr std::uint32_t kSize = 0x0005;
inline constexpr std::uint32_t kActivate = 0x0006;
inline constexpr std::uint32_t kClose = 0x0010;
inline constexpr std::uint32_t kEndSession = 0x0016;
inline constexpr std::uint32_t kNcCalcSize = 0x0083;
inline constexpr std::uint32_t kNcHitTest = 0x0084;
inline constexpr std::uint32_t kCommand = 0x0111;
inline constexpr std::uint32_t kDpiChanged = 0x02E0;
// The web view host's own queue uses WM_APP; ours start after it.
inline constexpr std::uint32_t kApp = 0x8000;
inline constexpr std::uint32_t kTrayCallback = kApp + 1;
inline constexpr std::uint32_t kWake = kApp + 2;

inline constexpr std::uint32_t kInactive = 0;           // WA_INACTIVE
inline constexpr std::uint32_t kThumbClicked = 0x1800;  // THBN_CLICKED
inline constexpr std::uint32_t kLButtonUp = 0x0202;
inline constexpr std::uint32_t kLButtonDblClk = 0x0203;
inline constexpr std::uint32_t kRButtonUp = 0x0205;
inline constexpr std::uint32_t kBalloonClick = 0x0405;  // NIN_BALLOONUSERCLICK
}  // namespace msg

enum class Action {
  PassOn,
  TaskbarButton,  // add the thumbnail buttons, set the badge; answer 0
  RemoveIcon,     // take the icon out of the notification area; pass on
  TellChrome,     // tell the page whether the window is maximised; pass on
  HidePanel,      // the panel lost activation: hide it; pass on
  HideToTray,     // the close button: hide, balloon the first time; answer 0
  DropProxy,      // the session ends: put the user's proxy back; pass on
  CalcSize,       // the page's caption; answer 0 when handled, else pass on
  HitTest,        // the page's caption; its result when handled, else pass on
  ThumbToggle,    // thumbnail button 1; answer 0
  ShowWindow,     // thumbnail button 2, double click, balloon click; answer 0
  AnswerZero,     // a message of ours with nothing to do; answer 0
  Refit,          // another monitor's DPI; pass on
  TogglePanel,    // a click on the icon; answer 0
  Menu,           // the icon's right button; answer 0
  Wake,           // a second copy: show the window, ask for the link; answer 0
};

struct ProcState {
  bool hasTray = false;
  bool exiting = false;
  bool panel = false;
  // The "TaskbarButtonCreated" message; 0 when it could not be registered.
  std::uint32_t taskbarMessage = 0;
};

Action decide(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam, const ProcState& state);

}  // namespace window
