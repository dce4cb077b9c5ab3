#pragma once

#include <windows.h>

#include "base/error.hpp"
#include "window/geometry.hpp"

// The program's one top-level window, before the page and the tray take it
// over: class "webview", title "Velto VPN" (a second copy finds it by this
// pair), 720 × 660 device pixels, the program's icon.
namespace window::win {

inline constexpr wchar_t kClassName[] = L"webview";
inline constexpr wchar_t kTitle[] = L"Velto VPN";

// Registers the class and creates the window; a hidden one stays invisible
// and unfocused. Its own procedure destroys it on WM_CLOSE, ends the message
// loop when it is destroyed and answers the minimum size on
// WM_GETMINMAXINFO.
base::Result<HWND> createHostWindow(bool hidden);

// The smallest size the user may drag the window to, frame included.
void setMinimumSize(HWND window, Size size);

}  // namespace window::win
