#pragma once

// windows.h first: the shell headers build on it.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <functional>

#include "common/diag.hpp"
#include "tray/texts.hpp"
#include "tray/tray.hpp"
#include "webhost/host.hpp"

// The notification icon and the taskbar on Windows: the shell behind the
// tray's decisions, and the switch of the one window between the full
// window, the small panel at the clock and hidden. Lives on the UI thread.
namespace tray::win {

// Icon resources of the program file.
namespace icon {
inline constexpr int kProgram = 1;
inline constexpr int kBadgeOn = 2;
inline constexpr int kBadgeOff = 3;
inline constexpr int kThumbToggle = 4;
inline constexpr int kThumbLocations = 5;
inline constexpr int kTrayOff = 6;
inline constexpr int kTrayOn = 7;
}  // namespace icon

inline constexpr UINT kTrayCallback = WM_APP + 1;
inline constexpr const char* kToggleScript = "window.veltoToggle && veltoToggle()";

// "TaskbarButtonCreated", or 0 when it cannot be registered; once, at start.
UINT registerTaskbarMessage();

// A resource icon of the program at the small-icon size; nullptr when the
// program file lacks it.
HICON loadIcon(int number);

class TrayBar final : public Shell {
 public:
  TrayBar(webhost::Host& host, HWND window, Texts& texts, diag::Log& log, bool hidden);
  ~TrayBar() override;
  TrayBar(const TrayBar&) = delete;
  TrayBar& operator=(const TrayBar&) = delete;

  // The tray's decisions, and what the icon menu's exit does.
  void attach(Tray& tray, std::function<void()> quit);

  void setTip(const std::string& text) override;
  void setIcon(bool connected) override;
  void setBadge(bool connected, const std::string& description) override;
  void balloon(const std::string& title, const std::string& text, BalloonKind kind) override;
  void textsChanged() override;

  // The icon into and out of the notification area; false when the shell
  // refused (the program goes on without the icon).
  bool add();
  bool removeIcon();

  void menu();
  void toggle();
  void showPanel();
  void showWindow();
  void reveal();
  // The close button: hide, and say so in a balloon the first time.
  void hideToTray();
  // The last step of exit: the next close destroys the window.
  void exit();
  void taskbarButtonCreated();

  HWND window() const { return hwnd_; }
  bool panel() const { return panel_; }
  bool exiting() const { return exiting_; }
  const std::string& phase() const;

 private:
  bool openTaskbar();
  void addThumbButtons();
  bool thumbButtons(THUMBBUTTON (&buttons)[2]);
  void modify();

  webhost::Host& host_;
  HWND hwnd_;
  Texts& texts_;
  diag::Log& log_;
  Tray* tray_ = nullptr;
  std::function<void()> quit_;
  NOTIFYICONDATAW data_{};
  bool panel_ = false;
  bool exiting_ = false;
  bool warned_ = false;
  WINDOWPLACEMENT saved_{};
  bool hasSaved_ = false;
  bool revealed_;

  ITaskbarList3* taskbar_ = nullptr;
  bool taskbarTried_ = false;
  bool thumbsAdded_ = false;
};

}  // namespace tray::win
