#include "desktop/ui_shell.hpp"

#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "tray/texts.hpp"
#include "tray/win/tray_bar.hpp"
#include "tray/win/window_proc.hpp"
#include "webhost/browser_host.hpp"
#include "window/place.hpp"
#include "window/win/host_window.hpp"
#include "window/win/message_loop.hpp"
#include "window/win/system_window.hpp"

namespace desktop {
namespace {

// VELTOVPN_UI=browser: the real window stays hidden, and the page goes to a
// browser, so the Windows program can be driven end to end where no
// embedded browser runs.
bool browserMode() {
  const char* ui = std::getenv("VELTOVPN_UI");
  return ui != nullptr && std::string_view(ui) == "browser";
}

class Window final : public WindowControls {
 public:
  explicit Window(tray::win::ProcContext& context) : context_(context) {}

  void minimize() override {
    if (context_.tray != nullptr) ShowWindow(context_.tray->window(), SW_MINIMIZE);
  }
  void maximize() override { tray::win::windowMaximize(context_); }
  void close() override {
    if (context_.tray != nullptr) PostMessageW(context_.tray->window(), WM_CLOSE, 0, 0);
  }
  void openWindow() override {
    if (context_.tray != nullptr) context_.tray->showWindow();
  }
  void setDark(bool dark) override {
    if (context_.tray != nullptr) window::win::setDarkFrame(context_.tray->window(), dark);
  }

 private:
  tray::win::ProcContext& context_;
};

class WindowShell final : public UiShell {
 public:
  WindowShell(std::unique_ptr<webhost::BrowserHost> host, HWND window, diag::Log& log, bool hidden)
      : host_(std::move(host)),
        window_(window),
        hidden_(hidden),
        bar_(*host_, window, tray::texts(), log, hidden),
        controls_(context_) {
    context_.host = host_.get();
    context_.taskbarMessage = tray::win::registerTaskbarMessage();
  }

  webhost::Host& host() override { return *host_; }
  const std::string& address() override { return host_->address(); }
  tray::Shell& trayShell() override { return bar_; }
  WindowControls& windowControls() override { return controls_; }

  void startTray(tray::Tray& tray, std::function<void()> quit, std::function<void()> dropProxy) override {
    context_.dropProxy = std::move(dropProxy);
    tray::win::hookWindow(window_, context_);
    bar_.attach(tray, std::move(quit));
    context_.tray = &bar_;
    bar_.add();
    if (hidden_) ShowWindow(window_, SW_HIDE);
    // Windows asks for the frame again: the page's caption takes over.
    SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    window::win::setMinimumSize(window_, window::minimumTrackSize(window::win::dpiOf(window_)));
  }

  void terminate() override { bar_.exit(); }

 private:
  std::unique_ptr<webhost::BrowserHost> host_;
  HWND window_;
  bool hidden_;
  tray::win::ProcContext context_;
  tray::win::TrayBar bar_;
  Window controls_;
};

}  // namespace

base::Result<std::unique_ptr<UiShell>> openUiShell(diag::Log& log, bool hidden) {
  // Before any window exists, or Windows scales the first one as a bitmap.
  window::win::awareDPI();
  auto loop = window::win::messageLoop();
  if (!loop) return loop.error();
  auto host = webhost::BrowserHost::start(std::move(*loop));
  if (!host) return host.error();
  const bool hide = hidden || browserMode();
  auto window = window::win::createHostWindow(hide);
  if (!window) return window.error();
  const int dpi = window::win::dpiOf(*window);
  const window::Rect work = window::win::workArea(*window);
  log.Line("окно создано: масштаб " + std::to_string(dpi) + " тчк/дюйм, рабочая область " +
           std::to_string(work.width()) + "×" + std::to_string(work.height()) +
           ", спрятано=" + (hide ? "true" : "false"));
  window::win::place(*window, window::kContentSize);
  return std::unique_ptr<UiShell>(std::make_unique<WindowShell>(std::move(*host), *window, log, hide));
}

}  // namespace desktop
