#include "desktop/ui_shell.hpp"

#include <windows.h>

#include <objbase.h>

#include <cstdlib>
#include <string_view>

#include "desktop/fatal.hpp"
#include "platform/win/wide.hpp"
#include "tray/texts.hpp"
#include "tray/win/tray_bar.hpp"
#include "tray/win/window_proc.hpp"
#include "webhost/browser_host.hpp"
#include "webhost/page_server.hpp"
#include "webhost/win/webview2_host.hpp"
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

// What shows the page: the embedded browser with the page server beside it,
// or, in browser mode, the browser host with its own server.
struct Page {
  std::unique_ptr<webhost::PageServer> server;
  std::unique_ptr<webhost::Host> host;
  std::string address;
  // The embedded browser follows the window's size, position and activation.
  std::function<void(UINT, WPARAM)> follow;
};

class WindowShell final : public UiShell {
 public:
  WindowShell(Page page, HWND window, diag::Log& log, bool hidden)
      : page_(std::move(page)),
        window_(window),
        hidden_(hidden),
        bar_(*page_.host, window, tray::texts(), log, hidden),
        controls_(context_) {
    context_.host = page_.host.get();
    context_.follow = page_.follow;
    context_.taskbarMessage = tray::win::registerTaskbarMessage();
    tray::win::hookWindow(window_, context_);
  }

  webhost::Host& host() override { return *page_.host; }
  const std::string& address() override { return page_.address; }
  tray::Shell& trayShell() override { return bar_; }
  WindowControls& windowControls() override { return controls_; }

  void startTray(tray::Tray& tray, std::function<void()> quit, std::function<void()> dropProxy) override {
    context_.dropProxy = std::move(dropProxy);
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
  Page page_;
  HWND window_;
  bool hidden_;
  tray::win::ProcContext context_;
  tray::win::TrayBar bar_;
  Window controls_;
};

void logWindow(diag::Log& log, HWND window, bool hidden) {
  const int dpi = window::win::dpiOf(window);
  const window::Rect work = window::win::workArea(window);
  log.Line("окно создано: масштаб " + std::to_string(dpi) + " тчк/дюйм, рабочая область " +
           std::to_string(work.width()) + "×" + std::to_string(work.height()) +
           ", спрятано=" + (hidden ? "true" : "false"));
}

// The page served to a browser; the window stays hidden.
base::Result<std::unique_ptr<UiShell>> openBrowserShell(diag::Log& log, std::unique_ptr<webhost::UiLoop> loop) {
  auto host = webhost::BrowserHost::start(std::move(loop));
  if (!host) return host.error();
  auto window = window::win::createHostWindow(true);
  if (!window) return window.error();
  logWindow(log, *window, true);
  Page page{.address = (*host)->address()};
  page.host = std::move(*host);
  auto shell = std::make_unique<WindowShell>(std::move(page), *window, log, true);
  window::win::place(*window, window::kContentSize);
  return std::unique_ptr<UiShell>(std::move(shell));
}

}  // namespace

base::Result<std::unique_ptr<UiShell>> openUiShell(diag::Log& log, bool hidden, bool dark) {
  // Before any window exists, or Windows scales the first one as a bitmap.
  window::win::awareDPI();
  // The browser's objects and the taskbar's belong to this thread: COM in a
  // single-threaded apartment, before anything else could start it otherwise.
  if (const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE); FAILED(com))
    return base::Error("COM не запустился: " + platform::win::errorText(static_cast<DWORD>(com)));
  auto loop = window::win::messageLoop();
  if (!loop) return loop.error();
  if (browserMode()) return openBrowserShell(log, std::move(*loop));

  Page page{.server = std::make_unique<webhost::PageServer>()};
  auto address = page.server->start();
  if (!address) return address.error();
  page.address = std::move(*address);
  auto window = window::win::createHostWindow(hidden);
  if (!window) return window.error();
  // An empty window does not stay behind the message: hidden, not destroyed,
  // as its end would end the message box's loop too.
  auto tell = [window = *window](std::string_view text) {
    ShowWindow(window, SW_HIDE);
    desktop::fatal(text);
  };
  auto host = webhost::openWebView2(*window, std::move(*loop), {.hidden = hidden, .dark = dark}, log, tell);
  // The user has been told why, and the log says it too.
  if (host == nullptr) return std::unique_ptr<UiShell>();
  logWindow(log, *window, hidden);
  page.follow = [browser = host.get()](UINT message, WPARAM wParam) { browser->follow(message, wParam); };
  page.host = std::move(host);
  // Placed once the procedure is in front, so the browser follows the size.
  auto shell = std::make_unique<WindowShell>(std::move(page), *window, log, hidden);
  window::win::place(*window, window::kContentSize);
  return std::unique_ptr<UiShell>(std::move(shell));
}

}  // namespace desktop
