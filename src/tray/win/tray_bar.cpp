/*
 * Carries the tray's decisions to the Windows notification area and taskbar, and switches one
 * window between full window, borderless panel and hidden. setTip, setIcon and balloon share one
 * data_ structure: each sets uFlags to just the fields it fills, then sends it with modify. The
 * taskbar object is created on first need and kept until destruction. panel_ tells which shape the
 * window has, and saved_ holds the full window's placement while it is a panel. The menu stays
 * shut until attach has supplied the tray.
 */
#include "tray/win/tray_bar.hpp"

#include <algorithm>
#include <span>

#include "common/proto.hpp"
#include "platform/win/wide.hpp"
#include "tray/panel_place.hpp"
#include "window/put_text.hpp"
#include "window/win/system_window.hpp"

namespace tray::win {
namespace {

// The test before && makes the script do nothing while the page has not defined the function.
constexpr const char* kTrayMode = "window.veltoSetMode && veltoSetMode('tray')";
constexpr const char* kWindowMode = "window.veltoSetMode && veltoSetMode('window')";
constexpr CLSID kTaskbarList = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
// Flags of SetWindowPos that make Windows ask for the frame again without
// moving, sizing, raising or activating the window.
constexpr UINT kFrameChanged = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;

// N is deduced from the field's own array type, so the size handed to putText is that of the field
// being filled. WCHAR is 16 bits wide on Windows, which lets it pass as char16_t.
template <std::size_t N>
void put(WCHAR (&field)[N], const std::string& text) {
  window::putText(std::span<char16_t>(reinterpret_cast<char16_t*>(field), N), text);
}

// LR_SHARED leaves the icon with the system: repeated loads of one resource and size share a
// handle, and nobody here may destroy it.
HICON loadAt(int number, int width, int height) {
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(number), IMAGE_ICON, width, height, LR_SHARED));
}

// The tray's first icon: "not connected", else the program's own, else
// Windows' application icon.
HICON firstIcon() {
  if (HICON icon = loadIcon(icon::kTrayOff)) return icon;
  if (HICON icon = loadAt(icon::kProgram, 16, 16)) return icon;
  return static_cast<HICON>(LoadImageW(nullptr, IDI_APPLICATION, IMAGE_ICON, 16, 16, LR_SHARED));
}

// Clears first and adds second, so a bit named in both ends up set; all other style bits keep
// their values.
void setLong(HWND window, int index, LONG_PTR clear, LONG_PTR add) {
  SetWindowLongPtrW(window, index, (GetWindowLongPtrW(window, index) & ~clear) | add);
}

}  // namespace

UINT registerTaskbarMessage() { return RegisterWindowMessageW(L"TaskbarButtonCreated"); }

HICON loadIcon(int number) { return loadAt(number, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON)); }

TrayBar::TrayBar(webhost::Host& host, HWND window, Texts& texts, diag::Log& log, bool hidden)
    : host_(host), hwnd_(window), texts_(texts), log_(log), revealed_(!hidden) {
  data_.cbSize = sizeof data_;
  // The window and uID together name the icon to the shell. They are set once here so that later
  // changes and the removal find the same icon.
  data_.hWnd = window;
  data_.uID = 1;
  data_.uCallbackMessage = kTrayCallback;
}

TrayBar::~TrayBar() {
  if (taskbar_ != nullptr) taskbar_->Release();
}

void TrayBar::attach(Tray& tray, std::function<void()> quit) {
  tray_ = &tray;
  quit_ = std::move(quit);
}

const std::string& TrayBar::phase() const {
  // phase() returns a reference, so the empty answer given before attach needs a string that
  // outlives the call.
  static const std::string none;
  return tray_ != nullptr ? tray_->phase() : none;
}

bool TrayBar::add() {
  // Under the version 4 behaviour requested below, Windows shows the standard tooltip only when
  // NIF_SHOWTIP is given.
  data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data_.hIcon = firstIcon();
  put(data_.szTip, "Velto VPN");
  const bool added = Shell_NotifyIconW(NIM_ADD, &data_) != FALSE;
  // The version is not remembered across a removal, so it has to be requested after every NIM_ADD;
  // it decides how callback messages pack their event and coordinates.
  data_.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data_);
  return added;
}

bool TrayBar::removeIcon() { return Shell_NotifyIconW(NIM_DELETE, &data_) != FALSE; }

void TrayBar::modify() { Shell_NotifyIconW(NIM_MODIFY, &data_); }

void TrayBar::setTip(const std::string& text) {
  data_.uFlags = NIF_TIP | NIF_SHOWTIP;
  put(data_.szTip, text);
  modify();
}

void TrayBar::setIcon(bool connected) {
  // Without the icon the current one stays.
  HICON icon = loadIcon(connected ? icon::kTrayOn : icon::kTrayOff);
  if (icon == nullptr) return;
  data_.uFlags = NIF_ICON;
  data_.hIcon = icon;
  modify();
}

void TrayBar::balloon(const std::string& title, const std::string& text, BalloonKind kind) {
  data_.uFlags = NIF_INFO;
  data_.dwInfoFlags = kind == BalloonKind::Warning ? NIIF_WARNING : NIIF_INFO;
  put(data_.szInfoTitle, title);
  put(data_.szInfo, text);
  modify();
}

// Makes one attempt only: taskbarTried_ is set before the work, so after a failure later badge
// calls return at once. The pointer is kept only when HrInit succeeds; otherwise it is released
// here.
bool TrayBar::openTaskbar() {
  if (!taskbarTried_) {
    taskbarTried_ = true;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ITaskbarList3* taskbar = nullptr;
    if (SUCCEEDED(CoCreateInstance(kTaskbarList, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITaskbarList3),
                                   reinterpret_cast<void**>(&taskbar)))) {
      if (SUCCEEDED(taskbar->HrInit())) {
        taskbar_ = taskbar;
      } else {
        taskbar->Release();
      }
    }
  }
  return taskbar_ != nullptr;
}

void TrayBar::setBadge(bool connected, const std::string& description) {
  if (!openTaskbar()) return;
  HICON icon = loadIcon(connected ? icon::kBadgeOn : icon::kBadgeOff);
  if (icon == nullptr) return;
  taskbar_->SetOverlayIcon(hwnd_, icon, platform::win::widen(description).c_str());
}

// Fills both buttons and tells whether both icons loaded. The ids must stay the same between
// adding and updating, because the taskbar matches an update to an existing button by its id.
bool TrayBar::thumbButtons(THUMBBUTTON (&buttons)[2]) {
  const struct {
    UINT id;
    int icon;
    std::string tip;
  } specs[2] = {{1, icon::kThumbToggle, texts_.tr("toggle", "Подключить или отключить")},
                {2, icon::kThumbLocations, texts_.tr("locations", "Локации")}};
  bool complete = true;
  for (int i = 0; i < 2; ++i) {
    buttons[i] = THUMBBUTTON{};
    buttons[i].dwMask = static_cast<THUMBBUTTONMASK>(THB_ICON | THB_TOOLTIP | THB_FLAGS);
    buttons[i].iId = specs[i].id;
    buttons[i].hIcon = loadIcon(specs[i].icon);
    buttons[i].dwFlags = THBF_ENABLED;
    put(buttons[i].szTip, specs[i].tip);
    complete = complete && buttons[i].hIcon != nullptr;
  }
  return complete;
}

void TrayBar::addThumbButtons() {
  if (!openTaskbar() || thumbsAdded_) return;
  THUMBBUTTON buttons[2];
  // An incomplete set is not added, and thumbsAdded_ stays false, so the next taskbarButtonCreated
  // tries again.
  if (!thumbButtons(buttons)) return;
  thumbsAdded_ = SUCCEEDED(taskbar_->ThumbBarAddButtons(hwnd_, 2, buttons));
}

void TrayBar::textsChanged() {
  if (taskbar_ == nullptr || !thumbsAdded_) return;
  THUMBBUTTON buttons[2];
  thumbButtons(buttons);
  taskbar_->ThumbBarUpdateButtons(hwnd_, 2, buttons);
}

// The badge and the thumbnail buttons belong to the window's taskbar button, so they are applied
// once Windows announces it. The badge goes through the tray, which supplies its description in
// the page's language.
void TrayBar::taskbarButtonCreated() {
  addThumbButtons();
  if (tray_ != nullptr) tray_->setBadge(tray_->phase() == proto::kPhaseOn);
}

void TrayBar::menu() {
  if (tray_ == nullptr) return;
  HMENU popup = CreatePopupMenu();
  if (popup == nullptr) return;
  for (const auto& entry : tray_->menu()) {
    if (entry.item == MenuItem::Exit) AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(popup, MF_STRING, static_cast<UINT_PTR>(entry.item), platform::win::widen(entry.text).c_str());
  }
  // Without its owner in the foreground, a notification icon's menu does not close when the user
  // clicks elsewhere.
  SetForegroundWindow(hwnd_);
  POINT at{};
  GetCursorPos(&at);
  // TPM_RETURNCMD gives the chosen id back directly instead of sending WM_COMMAND. The ids are
  // MenuItem values, which start at 1, so the 0 of a dismissed menu matches no case below.
  const int chosen =
      static_cast<int>(TrackPopupMenu(popup, TPM_RIGHTBUTTON | TPM_RETURNCMD, at.x, at.y, 0, hwnd_, nullptr));
  DestroyMenu(popup);
  switch (static_cast<MenuItem>(chosen)) {
    case MenuItem::Toggle: host_.eval(kToggleScript); break;
    case MenuItem::Open: showWindow(); break;
    case MenuItem::Exit:
      if (quit_) quit_();
      break;
  }
}

void TrayBar::toggle() {
  // Only a visible panel is hidden. A visible full window turns into the panel, and a hidden
  // window of either shape comes up as the panel.
  if (IsWindowVisible(hwnd_) && panel_) {
    ShowWindow(hwnd_, SW_HIDE);
  } else {
    showPanel();
  }
}

void TrayBar::showPanel() {
  const int dpi = window::win::dpiOf(hwnd_);
  const window::Rect work = window::win::workArea(hwnd_);
  const auto monitor = window::win::monitorArea(hwnd_);
  const window::Rect r = panelRect(dpi, work, monitor ? taskbarEdge(*monitor, work) : TaskbarEdge::Bottom);
  // Saved only on the way out of the full window. Showing a hidden panel again would otherwise
  // overwrite the placement with the panel's own.
  if (!panel_) {
    saved_ = WINDOWPLACEMENT{.length = sizeof(WINDOWPLACEMENT)};
    hasSaved_ = GetWindowPlacement(hwnd_, &saved_) != FALSE;
    // Replaces a minimised show state, so that showWindow does not bring the window back
    // minimised. IsZoomed has to be asked here, before WS_MAXIMIZE is cleared below.
    saved_.showCmd = IsZoomed(hwnd_) ? SW_MAXIMIZE : SW_SHOWNORMAL;
  }
  // The window has to be hidden while it becomes a tool window, which has no taskbar button;
  // changing the style of a visible one can leave the button behind.
  ShowWindow(hwnd_, SW_HIDE);
  setLong(hwnd_, GWL_STYLE, WS_OVERLAPPEDWINDOW | WS_MAXIMIZE, static_cast<LONG_PTR>(WS_POPUP));
  setLong(hwnd_, GWL_EXSTYLE, 0, WS_EX_TOOLWINDOW);
  window::win::roundCorners(hwnd_);
  SetWindowPos(hwnd_, nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
  reveal();
  SetForegroundWindow(hwnd_);
  panel_ = true;
  host_.eval(kTrayMode);
}

void TrayBar::showWindow() {
  if (!panel_) {
    ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
    reveal();
    SetForegroundWindow(hwnd_);
    return;
  }
  ShowWindow(hwnd_, SW_HIDE);
  setLong(hwnd_, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP), WS_OVERLAPPEDWINDOW);
  setLong(hwnd_, GWL_EXSTYLE, WS_EX_TOOLWINDOW, 0);
  // Cleared before the placement is restored: SetWindowPlacement sends messages during the call,
  // and the window procedure reads panel() to handle them as the full window's.
  panel_ = false;
  host_.eval(kWindowMode);
  if (hasSaved_) {
    WINDOWPLACEMENT placement = saved_;
    SetWindowPlacement(hwnd_, &placement);
    // Changed style bits reach the frame only when Windows is told to compute it again.
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, kFrameChanged);
    reveal();
    SetForegroundWindow(hwnd_);
  } else {
    ShowWindow(hwnd_, SW_SHOW);
    window::win::place(hwnd_, {720, 660});
    reveal();
  }
}

// Acts once, and only in a program started hidden; otherwise revealed_ is true from construction.
void TrayBar::reveal() {
  if (revealed_) return;
  revealed_ = true;
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, kFrameChanged);
  host_.reveal();
}

void TrayBar::hideToTray() {
  log_.Line("крестик — прячусь в значок");
  ShowWindow(hwnd_, SW_HIDE);
  if (warned_) return;
  warned_ = true;
  balloon(texts_.tr("hidden", "Velto VPN свернулась в значок"),
          texts_.tr("hidden_text", "Соединение работает. Выход — правой кнопкой по значку."), BalloonKind::Info);
}

void TrayBar::exit() {
  // Set before the close is posted, so that the window procedure sees exiting() when WM_CLOSE
  // arrives. Posting instead of sending lets the caller, perhaps still inside the menu's handler,
  // return before the window goes.
  exiting_ = true;
  removeIcon();
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
}

}  // namespace tray::win
