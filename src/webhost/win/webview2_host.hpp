#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "common/diag.hpp"
#include "webhost/host.hpp"
#include "webhost/ui_loop.hpp"
#include "webhost/win/com_ptr.hpp"
#include "webhost/win/runtime_loader.hpp"
#include "webhost/win/webview2_abi.hpp"

// The page inside the program's window: the browser runtime embedded as a
// child of a window the caller made, the bound functions carried over the
// browser's web messages with the same call and answer messages as the
// browser host.
//
// The caller's window procedure keeps the browser in step with the window by
// handing every message to follow(), and ends the loop with terminate() (or
// PostQuitMessage) on WM_DESTROY. The UI loop is the caller's too, the one
// the window's other parts dispatch through: one queue on the UI thread.
namespace webhost {

struct WebViewOptions {
  // Created invisible, for a start at login; reveal() shows it.
  bool hidden = false;
  // Paints the window's ground in the page's dark colour rather than its
  // light one until the page has drawn.
  bool dark = false;
};

class WebView2Host final : public Host {
 public:
  // On the UI thread, which from then on must run the message loop (run()),
  // and `loop` is that thread's. Loads the runtime, creates the browser
  // inside `parent` (pumping messages until it exists) and adds the
  // carrier's start-up script.
  static base::Result<std::unique_ptr<WebView2Host>> create(HWND parent, std::unique_ptr<UiLoop> loop,
                                                            const WebViewOptions& options);
  ~WebView2Host() override;
  WebView2Host(const WebView2Host&) = delete;
  WebView2Host& operator=(const WebView2Host&) = delete;

  void init(const std::string& script) override;
  void bind(const std::string& name, std::vector<Param> params, Native fn) override;
  void navigate(const std::string& url) override;
  void eval(const std::string& script) override;
  // dispatch, run and terminate are the UI loop's.
  void dispatch(std::function<void()> fn) override { loop_->dispatch(std::move(fn)); }
  void run() override { loop_->run(); }
  void terminate() override { loop_->terminate(); }
  void reveal() override;
  void* window() override { return parent_; }

  // From the parent's window procedure, for every message: WM_SIZE sizes the
  // browser to the client area, WM_MOVE and WM_MOVING tell it the window
  // moved, WM_ACTIVATE other than WA_INACTIVE gives it the keyboard focus;
  // other messages change nothing. The procedure then goes on as usual.
  void follow(UINT message, WPARAM wParam);

 private:
  struct Binding {
    std::vector<Param> params;
    Native fn;
  };

  WebView2Host(HWND parent, std::unique_ptr<UiLoop> loop, win::Runtime runtime);

  base::MaybeError embed(const WebViewOptions& options);
  void received(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
  void answer(std::int64_t id, const std::string& name, const std::string& args);
  void post(const std::string& json);
  bool pumpUntil(const std::function<bool()>& done, DWORD timeoutMs);
  void resize();
  void moved();
  void focus();

  const HWND parent_;
  const std::unique_ptr<UiLoop> loop_;
  bool comStarted_ = false;
  win::Runtime runtime_;
  win::ComPtr<wv2::ICoreWebView2Environment> environment_;
  win::ComPtr<wv2::ICoreWebView2Controller> controller_;
  win::ComPtr<wv2::ICoreWebView2> webview_;
  std::optional<wv2::EventRegistrationToken> messages_;
  std::string pageOrigin_;

  std::mutex mu_;  // guards bindings_
  std::map<std::string, Binding> bindings_;
};

// The start of the window's page as the program's entry needs it: the host,
// or, when the browser cannot be created (above all when its runtime is
// missing), the reason and the fixed line in the log, the message for the
// user through `fatal`, and nullptr.
std::unique_ptr<WebView2Host> openWebView2(HWND parent, std::unique_ptr<UiLoop> loop, const WebViewOptions& options,
                                           diag::Log& log, const std::function<void(std::string_view)>& fatal);

}  // namespace webhost
