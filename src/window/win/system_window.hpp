#pragma once

#include <windows.h>

#include <optional>

#include "window/geometry.hpp"

// The system's side of the window: DPI, monitors, frame sizes and the
// Desktop Window Manager's attributes. Functions newer than Windows 10's
// first release are looked up when first used; without them the portable
// fallbacks apply.
namespace window::win {

// Per-monitor (v2) DPI awareness; before any window exists.
void awareDPI();
int dpiOf(HWND window);
// The monitor nearest to the window: its work area (without taskbars) and
// its whole rectangle (absent when the monitor cannot be asked).
Rect workArea(HWND window);
std::optional<Rect> monitorArea(HWND window);
Size frame(int dpi);
std::optional<Rect> windowRect(HWND window);

// Sizes the window for `content` logical pixels and centres it on its work
// area; a visible window comes to the front.
void place(HWND window, Size content);
// WM_DPICHANGED: the default size for the new DPI, kept inside the work area.
void refit(HWND window);

void roundCorners(HWND window);
void setDarkFrame(HWND window, bool dark);

inline Rect rectOf(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace window::win
