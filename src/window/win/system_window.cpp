/*
 * Wraps the system calls that size, place and decorate the window, choosing at run time between
 * newer exports and older ones. place() and refit() follow one path: read the window's DPI, take
 * the work area and the frame for that DPI, let the portable geometry code compute a rectangle,
 * then apply it in one SetWindowPos call. Failed queries end in fallback values or an empty
 * optional rather than an error.
 */
#include "window/win/system_window.hpp"

#include "window/place.hpp"

namespace window::win {
namespace {

// An export of a system library, or nullptr on versions that lack it.
template <class Fn>
Fn systemFunction(const wchar_t* library, const char* name) {
  HMODULE module = GetModuleHandleW(library);
  // Searching System32 alone keeps a DLL of the same name beside the program from being loaded.
  // The module is never freed, since callers keep the returned pointer in a static for the life of
  // the process.
  if (module == nullptr) module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

using SetContextFn = BOOL(WINAPI*)(HANDLE);
using SetAwarenessFn = HRESULT(WINAPI*)(int);
using SetAwareFn = BOOL(WINAPI*)();
using DpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using DwmSetFn = HRESULT(WINAPI*)(HWND, DWORD, const void*, DWORD);

constexpr int kPerMonitorAwareV2 = -4;
constexpr int kProcessPerMonitorAware = 2;
constexpr DWORD kDarkModeAttribute = 20;
constexpr DWORD kCornerAttribute = 33;
constexpr DWORD kRoundCorners = 2;

// The result is ignored: a system that does not know the attribute refuses it and the window keeps
// its usual look. The size passed is four bytes, which fits both the BOOL and the enum attribute
// set through here.
void dwmSet(HWND window, DWORD attribute, DWORD value) {
  static const auto set = systemFunction<DwmSetFn>(L"dwmapi.dll", "DwmSetWindowAttribute");
  if (set != nullptr) set(window, attribute, &value, sizeof value);
}

}  // namespace

void awareDPI() {
  static const auto setContext = systemFunction<SetContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext");
  // Goes from the newest call to the oldest, moving on when one is missing or refuses. The context
  // is a small negative number posing as a handle, so it is widened through INT_PTR to keep its
  // sign in 64 bits.
  if (setContext != nullptr && setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(kPerMonitorAwareV2)))) return;
  static const auto setAwareness = systemFunction<SetAwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness");
  if (setAwareness != nullptr && setAwareness(kProcessPerMonitorAware) == S_OK) return;
  static const auto setAware = systemFunction<SetAwareFn>(L"user32.dll", "SetProcessDPIAware");
  if (setAware != nullptr) setAware();
}

int dpiOf(HWND window) {
  static const auto dpiForWindow = systemFunction<DpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  // 0 stands for an unknown DPI, both when the export is missing and when GetDpiForWindow rejects
  // the window; usableDpi deals with it.
  return usableDpi(dpiForWindow != nullptr ? static_cast<int>(dpiForWindow(window)) : 0);
}

Rect workArea(HWND window) {
  // GetMonitorInfoW fails unless cbSize is filled in first.
  MONITORINFO info{.cbSize = sizeof(MONITORINFO)};
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) return usableWork(rectOf(info.rcWork));
  // With no monitor to ask, the primary monitor's work area is used, and a constant after that.
  RECT work{};
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return usableWork(rectOf(work));
  return kFallbackWork;
}

std::optional<Rect> monitorArea(HWND window) {
  MONITORINFO info{.cbSize = sizeof(MONITORINFO)};
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return rectOf(info.rcMonitor);
}

Size frame(int dpi) {
  static const auto adjustForDpi = systemFunction<AdjustForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
  // The probe's size is arbitrary, as only the growth matters: a result of {-8, -31, 1008, 1008}
  // is 1016 × 1039, so the frame adds 16 and 39.
  RECT r{0, 0, 1000, 1000};
  if (adjustForDpi != nullptr && adjustForDpi(&r, WS_OVERLAPPEDWINDOW, FALSE, 0, static_cast<UINT>(dpi))) {
    return frameExtra(rectOf(r));
  }
  // Starts from a fresh probe in case the failed call changed it. This older function takes no
  // DPI, so `dpi` has no effect on its result.
  r = RECT{0, 0, 1000, 1000};
  if (AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0)) return frameExtra(rectOf(r));
  return frameExtra(std::nullopt);
}

std::optional<Rect> windowRect(HWND window) {
  RECT r{};
  if (!GetWindowRect(window, &r)) return std::nullopt;
  return rectOf(r);
}

void place(HWND window, Size content) {
  const int dpi = dpiOf(window);
  const Rect r = placeWindow(content, dpi, workArea(window), frame(dpi));
  // SWP_NOZORDER makes the null insert-after handle ignored, and SWP_NOACTIVATE keeps a hidden
  // start from taking the focus.
  SetWindowPos(window, nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);
  if (IsWindowVisible(window)) SetForegroundWindow(window);
}

void refit(HWND window) {
  const int dpi = dpiOf(window);
  const auto current = windowRect(window);
  if (!current) return;
  const Rect r = refitWindow(*current, dpi, workArea(window), frame(dpi));
  SetWindowPos(window, nullptr, r.left, r.top, r.width(), r.height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

void roundCorners(HWND window) { dwmSet(window, kCornerAttribute, kRoundCorners); }

void setDarkFrame(HWND window, bool dark) { dwmSet(window, kDarkModeAttribute, dark ? 1 : 0); }

}  // namespace window::win
