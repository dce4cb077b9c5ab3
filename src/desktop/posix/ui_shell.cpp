/*
 * Provides the UI where the page is shown in a browser and the program has no window. openUiShell
 * starts the browser host and moves it into a BrowserShell, which owns it along with a logging
 * tray and window controls that do nothing.
 */
#include "desktop/ui_shell.hpp"

#include "tray/log_shell.hpp"
#include "webhost/browser_host.hpp"

namespace desktop {
namespace {

// The browser host shows no window of its own: the window's bindings answer
// ok and change nothing.
class NoWindow final : public WindowControls {
 public:
  void minimize() override {}
  void maximize() override {}
  void close() override {}
  void openWindow() override {}
  void setDark(bool) override {}
};

class BrowserShell final : public UiShell {
 public:
  BrowserShell(std::unique_ptr<webhost::BrowserHost> host, diag::Log& log) : host_(std::move(host)), shell_(log) {}

  webhost::Host& host() override { return *host_; }
  const std::string& address() override { return host_->address(); }
  tray::Shell& trayShell() override { return shell_; }
  WindowControls& windowControls() override { return window_; }
  // Both callbacks are dropped, as there is no icon menu to call them. Exit still works through
  // the stop signal, whose quit ends in terminate.
  void startTray(tray::Tray&, std::function<void()>, std::function<void()>) override {}
  void terminate() override { host_->terminate(); }

 private:
  std::unique_ptr<webhost::BrowserHost> host_;
  tray::LogShell shell_;
  NoWindow window_;
};

}  // namespace

// The hidden and dark flags have no window to act on. A host that does not start is returned as an
// error, never as an empty shell.
base::Result<std::unique_ptr<UiShell>> openUiShell(diag::Log& log, bool, bool) {
  auto host = webhost::BrowserHost::start();
  if (!host) return host.error();
  return std::unique_ptr<UiShell>(std::make_unique<BrowserShell>(std::move(*host), log));
}

}  // namespace desktop
