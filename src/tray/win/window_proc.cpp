/*
 * Stands in front of the window's own procedure and turns messages into calls on the tray, the
 * host and the proxy hook. hookWindow keeps the context and the previous procedure in file-wide
 * variables, since a window procedure has no parameter for them. For each message veltoWndProc
 * calls follow, gathers a ProcState and lets window::decide pick the action. Cases that return
 * have answered the message; cases that break let passOn hand it to the previous procedure as
 * well.
 */
#include "tray/win/window_proc.hpp"

#include "window/chrome.hpp"
#include "window/message_table.hpp"
#include "window/win/system_window.hpp"

namespace tray::win {
namespace {

constexpr const char* kLinkArrived = "window.veltoLinkArrived && veltoLinkArrived()";

ProcContext* context = nullptr;
WNDPROC previous = nullptr;

LRESULT passOn(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The value SetWindowLongPtrW returned may be a handle and not a callable address, so it has to
  // go through CallWindowProcW.
  if (previous != nullptr) return CallWindowProcW(previous, window, message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

window::ChromeState chromeState() {
  return {.hasTray = context->tray != nullptr, .panel = context->tray != nullptr && context->tray->panel()};
}

// The client area starts at the window's top edge: the page draws the
// caption there.
bool chromeCalcSize(HWND window, WPARAM wParam, LPARAM lParam) {
  if (!window::calcSizeIsOurs(chromeState(), wParam, lParam == 0)) return false;
  auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
  // Read before passOn, which shrinks the rectangle by the frame. Only the top is then replaced,
  // so the left, right and bottom borders stay as the previous procedure left them.
  const LONG top = params->rgrc[0].top;
  passOn(window, WM_NCCALCSIZE, wParam, lParam);
  params->rgrc[0].top = window::clientTop(top, IsZoomed(window) != FALSE, window::win::dpiOf(window));
  return true;
}

// An empty result sends the message on unchanged, as happens without a tray and for the panel.
// Otherwise the previous procedure's answer is one of the inputs to chromeHit.
std::optional<LRESULT> chromeHitTest(HWND window, WPARAM wParam, LPARAM lParam) {
  const auto state = chromeState();
  if (!state.hasTray || state.panel) return std::nullopt;
  const auto defaultHit = static_cast<int>(passOn(window, WM_NCHITTEST, wParam, lParam));
  return window::chromeHit(defaultHit, window::win::windowRect(window), window::pointOf(lParam),
                           window::win::dpiOf(window));
}

}  // namespace

void hookWindow(HWND window, ProcContext& ctx) {
  // Set before the procedure is swapped, because messages can arrive through veltoWndProc from
  // that moment on.
  context = &ctx;
  previous =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&veltoWndProc)));
}

void windowMaximize(const ProcContext& ctx) {
  if (ctx.tray == nullptr) return;
  HWND window = ctx.tray->window();
  ShowWindow(window, IsZoomed(window) ? SW_RESTORE : SW_MAXIMIZE);
}

void tellChrome(const ProcContext& ctx) {
  if (ctx.tray == nullptr || ctx.host == nullptr) return;
  ctx.host->eval(IsZoomed(ctx.tray->window()) ? "window.veltoSetChrome && veltoSetChrome('max')"
                                              : "window.veltoSetChrome && veltoSetChrome('normal')");
}

LRESULT CALLBACK veltoWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (context == nullptr) return passOn(window, message, wParam, lParam);
  if (context->follow) context->follow(message, wParam);
  TrayBar* bar = context->tray;
  const window::ProcState state{.hasTray = bar != nullptr,
                                .exiting = bar != nullptr && bar->exiting(),
                                .panel = bar != nullptr && bar->panel(),
                                .taskbarMessage = context->taskbarMessage};
  using window::Action;
  switch (window::decide(message, wParam, static_cast<std::int64_t>(lParam), state)) {
    case Action::PassOn: break;
    case Action::TaskbarButton:
      if (bar != nullptr) bar->taskbarButtonCreated();
      return 0;
    // From here on, cases that use bar without a test depend on decide choosing them only when
    // hasTray is set. This one breaks, so the window's own procedure still gets the message.
    case Action::RemoveIcon: bar->removeIcon(); break;
    case Action::TellChrome: tellChrome(*context); break;
    case Action::HidePanel: ShowWindow(window, SW_HIDE); break;
    // Returning 0 ends the message here, so the window is hidden and not closed.
    case Action::HideToTray: bar->hideToTray(); return 0;
    case Action::DropProxy:
      if (context->dropProxy) context->dropProxy();
      break;
    case Action::CalcSize:
      if (chromeCalcSize(window, wParam, lParam)) return 0;
      break;
    case Action::HitTest:
      if (auto hit = chromeHitTest(window, wParam, lParam)) return *hit;
      break;
    case Action::ThumbToggle: context->host->eval(kToggleScript); return 0;
    case Action::ShowWindow: bar->showWindow(); return 0;
    case Action::AnswerZero: return 0;
    case Action::Refit: window::win::refit(window); break;
    case Action::TogglePanel: bar->toggle(); return 0;
    case Action::Menu: bar->menu(); return 0;
    case Action::Wake:
      bar->showWindow();
      context->host->eval(kLinkArrived);
      return 0;
  }
  return passOn(window, message, wParam, lParam);
}

}  // namespace tray::win
