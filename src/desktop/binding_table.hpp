#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "bridge/bridge.hpp"
#include "common/diag.hpp"
#include "session/gate.hpp"
#include "tray/tray.hpp"
#include "webhost/host.hpp"

// Every function the page can call, declared once: its name, how it is
// called, whether it acts for the signed-in user, and what it does.
namespace desktop {

// What the window's own bindings do. The browser host has no window of its
// own, so there they do nothing and still answer ok.
class WindowControls {
 public:
  virtual ~WindowControls() = default;
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void close() = 0;
  virtual void openWindow() = 0;
  virtual void setDark(bool dark) = 0;
};

// What the bindings reach; everything lives as long as the UI loop.
struct BindingContext {
  bridge::Bridge& bridge;
  tray::Tray& tray;
  WindowControls& window;
  diag::Log& log;
  std::string version;
};

enum class Style { Sync, Async };

struct Binding {
  std::string_view name;
  Style style;
  // Runs under the session gate and is cancelled when the signed-in identity
  // changes around it.
  bool gated;
  std::vector<webhost::Param> params;
  std::function<std::string(BindingContext&, const std::vector<webhost::Arg>&)> call;
};

// All of them: the synchronous ones run on the UI thread, the asynchronous
// ones on a thread per call.
const std::vector<Binding>& bindingTable();

// The prelude, then every binding of the table; an error names a binding of
// an unknown kind, and the program cannot start with it.
base::MaybeError bindAll(webhost::Host& host, session::Gate& gate, BindingContext& context);

// The diagnostic line of veltoLog: the page's text cut to 500 bytes on a
// character boundary, with control characters turned into blanks so that
// one call makes exactly one line.
std::string pageLogLine(std::string_view text);

}  // namespace desktop
