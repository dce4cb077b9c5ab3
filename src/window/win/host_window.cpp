/*
 * Creates the program's main window and handles its basic messages, from the size limits to the
 * end of the message loop. createHostWindow comes first, as setMinimumSize needs its handle; the
 * size stored there is what hostProc reports when the system asks for the limits.
 */
#include "window/win/host_window.hpp"

#include "platform/win/wide.hpp"

namespace window::win {
namespace {

// One window per process: its minimum size lives here.
Size minimumSize;

LRESULT CALLBACK hostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETMINMAXINFO:
      // Windows already asks during creation, before a minimum is stored; its own limits then
      // stand.
      if (lParam != 0 && minimumSize.width > 0) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = POINT{minimumSize.width, minimumSize.height};
        return 0;
      }
      break;
    // Breaks rather than returns, so that DefWindowProcW still handles the click on the frame.
    case WM_NCLBUTTONDOWN: SetFocus(window); break;
    // Destroying the window brings WM_DESTROY, whose quit message ends the loop.
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

base::Result<HWND> createHostWindow(bool hidden) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = hostProc;
  cls.hInstance = instance;
  cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  cls.lpszClassName = kClassName;
  // The program's icon at the system's default size; a program file without
  // it gets Windows' own.
  cls.hIcon =
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  // A class left from an earlier call is reused, not treated as a failure.
  if (RegisterClassExW(&cls) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return platform::win::lastError("окно: класс не зарегистрирован");
  }
  HWND window = CreateWindowExW(0, kClassName, kTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 720, 660,
                                nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return platform::win::lastError("окно не создано");
  // A hidden window stays without WS_VISIBLE until something else shows it.
  if (!hidden) {
    ShowWindow(window, SW_SHOW);
    // Paints at once, without waiting for the message loop to start.
    UpdateWindow(window);
    SetFocus(window);
  }
  return window;
}

void setMinimumSize(HWND window, Size size) {
  // Reported to Windows unscaled, so it must already be in device pixels with the frame included.
  minimumSize = size;
  // Both are needed for the user's resizing and for maximising.
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  SetWindowLongPtrW(window, GWL_STYLE, style | WS_THICKFRAME | WS_MAXIMIZEBOX);
}

}  // namespace window::win
