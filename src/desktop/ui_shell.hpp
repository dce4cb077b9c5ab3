#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "common/diag.hpp"
#include "desktop/binding_table.hpp"
#include "tray/tray.hpp"
#include "webhost/host.hpp"

// What the user sees of the program: the host that shows the page, the
// notification icon's shell and the window's own controls. Windows: the
// window with its procedure, the icon and the taskbar. Linux: the browser
// host with a tray that logs.
namespace desktop {

class UiShell {
 public:
  virtual ~UiShell() = default;
  virtual webhost::Host& host() = 0;
  // The page's address on the loopback page server.
  virtual const std::string& address() = 0;
  virtual tray::Shell& trayShell() = 0;
  virtual WindowControls& windowControls() = 0;
  // The tray's decisions exist: the icon goes up and the window's procedure
  // takes over. `quit` is the icon menu's exit; `dropProxy` puts the user's
  // proxy settings back when the session ends.
  virtual void startTray(tray::Tray& tray, std::function<void()> quit, std::function<void()> dropProxy) = 0;
  // The last step of exit, on the UI thread: the UI loop returns.
  virtual void terminate() = 0;
};

// `hidden`: the start at login, with the window created but not shown.
// `dark`: the page's stored theme is the dark one, so the window's ground
// is dark too until the page has drawn.
// No shell and no error: it could not open, and the user has been shown why
// already (the program ends without a second message).
base::Result<std::unique_ptr<UiShell>> openUiShell(diag::Log& log, bool hidden, bool dark);

}  // namespace desktop
