#include "window/message_table.hpp"

#include <gtest/gtest.h>

namespace window {
namespace {

constexpr std::uint32_t kTaskbarCreated = 0xC123;

struct Row {
  const char* name;
  std::uint32_t message;
  std::uint64_t wParam;
  std::int64_t lParam;
  ProcState state;
  Action expected;
};

constexpr ProcState kNoTray{.taskbarMessage = kTaskbarCreated};
constexpr ProcState kWindow{.hasTray = true, .taskbarMessage = kTaskbarCreated};
constexpr ProcState kPanel{.hasTray = true, .panel = true, .taskbarMessage = kTaskbarCreated};
constexpr ProcState kExiting{.hasTray = true, .exiting = true, .taskbarMessage = kTaskbarCreated};
constexpr ProcState kNoTaskbarMessage{.hasTray = true};

class MessageTable : public testing::TestWithParam<Row> {};

TEST_P(MessageTable, Decides) {
  const auto& r = GetParam();
  EXPECT_EQ(static_cast<int>(decide(r.message, r.wParam, r.lParam, r.state)), static_cast<int>(r.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Window, MessageTable,
    testing::Values(Row{"taskbarButton", kTaskbarCreated, 0, 0, kWindow, Action::TaskbarButton},
                    // The procedure itself checks for the tray here, as the badge needs it.
                    Row{"taskbarButtonNoTray", kTaskbarCreated, 0, 0, kNoTray, Action::TaskbarButton},
                    // An unregistered message number (0) matches no message.
                    Row{"unregisteredTaskbar", 0, 0, 0, kNoTaskbarMessage, Action::PassOn},
                    Row{"destroy", msg::kDestroy, 0, 0, kWindow, Action::RemoveIcon},
                    Row{"destroyNoTray", msg::kDestroy, 0, 0, kNoTray, Action::PassOn},
                    Row{"size", msg::kSize, 0, 0, kWindow, Action::TellChrome},
                    Row{"sizeNoTray", msg::kSize, 0, 0, kNoTray, Action::PassOn},
                    Row{"panelLosesActivation", msg::kActivate, msg::kInactive, 0, kPanel, Action::HidePanel},
                    // The high word of WM_ACTIVATE's wParam says "minimised", not "inactive".
                    Row{"panelLosesActivationMinimised", msg::kActivate, 0x10000, 0, kPanel, Action::HidePanel},
                    Row{"panelActivated", msg::kActivate, 1, 0, kPanel, Action::PassOn},
                    Row{"windowLosesActivation", msg::kActivate, msg::kInactive, 0, kWindow, Action::PassOn},
                    Row{"close", msg::kClose, 0, 0, kWindow, Action::HideToTray},
                    Row{"closeFromPanel", msg::kClose, 0, 0, kPanel, Action::HideToTray},
                    Row{"closeWhileExiting", msg::kClose, 0, 0, kExiting, Action::PassOn},
                    Row{"closeNoTray", msg::kClose, 0, 0, kNoTray, Action::PassOn},
                    Row{"sessionEnds", msg::kEndSession, 1, 0, kNoTray, Action::DropProxy},
                    Row{"sessionGoesOn", msg::kEndSession, 0, 0, kWindow, Action::PassOn},
                    Row{"calcSize", msg::kNcCalcSize, 1, 0, kWindow, Action::CalcSize},
                    Row{"hitTest", msg::kNcHitTest, 0, 0, kWindow, Action::HitTest},
                    Row{"thumbToggle", msg::kCommand, 0x1800'0001, 0, kWindow, Action::ThumbToggle},
                    Row{"thumbLocations", msg::kCommand, 0x1800'0002, 0, kWindow, Action::ShowWindow},
                    Row{"thumbUnknown", msg::kCommand, 0x1800'0003, 0, kWindow, Action::AnswerZero},
                    Row{"thumbNoTray", msg::kCommand, 0x1800'0001, 0, kNoTray, Action::PassOn},
                    Row{"menuCommand", msg::kCommand, 0x0000'0001, 0, kWindow, Action::PassOn},
                    Row{"dpiChanged", msg::kDpiChanged, 0x0090'0090, 0, kNoTray, Action::Refit},
                    Row{"iconClick", msg::kTrayCallback, 0, msg::kLButtonUp, kWindow, Action::TogglePanel},
                    // NOTIFYICON_VERSION_4 puts the icon's id into lParam's high word.
                    Row{"iconClickVersion4", msg::kTrayCallback, 0, 0x0001'0202, kWindow, Action::TogglePanel},
                    Row{"iconDoubleClick", msg::kTrayCallback, 0, msg::kLButtonDblClk, kWindow, Action::ShowWindow},
                    Row{"balloonClick", msg::kTrayCallback, 0, msg::kBalloonClick, kWindow, Action::ShowWindow},
                    Row{"iconRightClick", msg::kTrayCallback, 0, msg::kRButtonUp, kPanel, Action::Menu},
                    Row{"iconMouseMove", msg::kTrayCallback, 0, 0x0200, kWindow, Action::AnswerZero},
                    Row{"iconNoTray", msg::kTrayCallback, 0, msg::kLButtonUp, kNoTray, Action::PassOn},
                    Row{"wake", msg::kWake, 0, 0, kWindow, Action::Wake},
                    Row{"wakeNoTray", msg::kWake, 0, 0, kNoTray, Action::AnswerZero},
                    Row{"other", 0x000F, 0, 0, kWindow, Action::PassOn}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace window
