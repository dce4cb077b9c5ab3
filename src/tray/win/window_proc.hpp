#pragma once

#include <windows.h>

#include <functional>

#include "tray/win/tray_bar.hpp"
#include "webhost/host.hpp"

// veltoWndProc: the program's procedure in front of the window's own. It
// carries the page's caption, hides to the notification area on close,
// routes the icon's and the taskbar's messages to the tray, and answers the
// wake of a second copy.
namespace tray::win {

struct ProcContext {
  webhost::Host* host = nullptr;
  // Sees every message first, when set: the embedded browser keeps in step
  // with the window.
  std::function<void(UINT, WPARAM)> follow;
  // Absent until the tray is up; until then every message passes on.
  TrayBar* tray = nullptr;
  UINT taskbarMessage = 0;
  // Puts the user's proxy settings back (the session is ending).
  std::function<void()> dropProxy;
};

// Puts veltoWndProc in front of the window's procedure. One window per
// process: the context lives as long as the window.
void hookWindow(HWND window, ProcContext& context);

LRESULT CALLBACK veltoWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The page's window buttons and maximised state.
void windowMaximize(const ProcContext& context);
void tellChrome(const ProcContext& context);

}  // namespace tray::win
