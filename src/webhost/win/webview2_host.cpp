/*
 * Embeds a WebView2 browser in a parent window and carries calls between its page and native
 * functions. create loads the runtime, starts COM and runs embed, which waits for the asynchronous
 * creation by pumping messages. A page message then passes from received through acceptWebMessage
 * and dispatch to answer, which runs the bound function and posts the result back. Scripts and
 * bindings should be in place before navigate, because they apply to documents created later.
 * Bindings are guarded by a mutex; the browser's objects belong to the creating thread.
 */
#include "webhost/win/webview2_host.hpp"

#include <cwchar>
#include <memory>
#include <utility>

#include "platform/win/wide.hpp"
#include "webhost/page_messages.hpp"
#include "webhost/page_server.hpp"
#include "webhost/page_shim.hpp"
#include "webhost/runtime_search.hpp"
#include "webhost/web_message.hpp"

namespace webhost {
namespace {

using platform::win::narrow;
using platform::win::widen;

// The runtime starts a browser process on the first creation; on a slow or
// busy machine that takes seconds, but a runtime that never answers must not
// hold the program forever.
constexpr DWORD kCreateWait = 60000;

// The page's ground colours, so the window shows no white flash before the
// page has drawn.
constexpr wv2::Color kLightGround{255, 0xf3, 0xf3, 0xf3};
// The first number is alpha: 255 is opaque.
constexpr wv2::Color kDarkGround{255, 0x20, 0x20, 0x20};

// The cast keeps the bits, so E_POINTER goes in as 0x80004003 and not as a negative number.
std::string hresultText(HRESULT hr) { return platform::win::errorText(static_cast<DWORD>(hr)); }

base::Error failed(const std::string& what, HRESULT hr) { return base::Error(what + ": " + hresultText(hr)); }

// A string the runtime handed out, freed on every way out.
class TaskString {
 public:
  // CoTaskMemFree accepts null, so a string that was never filled in needs no check.
  ~TaskString() { CoTaskMemFree(p_); }
  LPWSTR* put() { return &p_; }
  const wchar_t* get() const { return p_ != nullptr ? p_ : L""; }

 private:
  LPWSTR p_ = nullptr;
};

std::wstring environmentValue(const wchar_t* name) {
  // With no buffer the call returns the size including the terminating zero; the second call
  // returns the length without it. For an eight-character value that is 9, then 8, and the resize
  // drops the zero. An unset variable gives 0 and empty text.
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

std::wstring programName() {
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  // A result that fills the whole buffer means a truncated path, whose last part could be wrong,
  // so no name is returned.
  if (n == 0 || n >= std::size(path)) return {};
  std::wstring_view full(path, n);
  auto slash = full.find_last_of(L"\\/");
  return std::wstring(slash == std::wstring_view::npos ? full : full.substr(slash + 1));
}

std::wstring browserDataFolder() {
  return widen(userDataFolder(narrow(environmentValue(L"AppData")), narrow(environmentValue(L"USERPROFILE")),
                              narrow(programName())));
}

}  // namespace

base::Result<std::unique_ptr<WebView2Host>> WebView2Host::create(HWND parent, std::unique_ptr<UiLoop> loop,
                                                                 const WebViewOptions& options) {
  auto runtime = win::loadRuntime();
  if (!runtime) return runtime.error();
  std::unique_ptr<WebView2Host> host(new WebView2Host(parent, std::move(loop), std::move(*runtime)));
  // The browser's objects are single-threaded: they belong to this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return failed("COM не запустился", com);
  // Set only after success, because each successful CoInitializeEx needs one CoUninitialize. That
  // includes S_FALSE, the answer when this thread had already started COM.
  host->comStarted_ = true;
  // On failure the host is destroyed here, so its destructor has to cope with any stage embed
  // reached.
  if (auto err = host->embed(options)) return *err;
  return host;
}

WebView2Host::WebView2Host(HWND parent, std::unique_ptr<UiLoop> loop, win::Runtime runtime)
    : parent_(parent), loop_(std::move(loop)), runtime_(std::move(runtime)) {}

WebView2Host::~WebView2Host() {
  // The message handler points back here: unhook it before the runtime could
  // call it once more, then let the browser go.
  if (webview_ && messages_) webview_->remove_WebMessageReceived(*messages_);
  // The references go before CoUninitialize, since releasing a COM object after it is not allowed.
  // runtime_ is a member and is destroyed after this body, so the library outlasts the objects
  // whose code it holds.
  if (controller_) controller_->Close();
  webview_.reset();
  controller_.reset();
  environment_.reset();
  if (comStarted_) CoUninitialize();
}

// Builds the browser in a fixed order: environment, controller, web view, settings, message
// handler, shim script. Each step uses the object from the one before, and the first failure that
// matters ends it with an error.
base::MaybeError WebView2Host::embed(const WebViewOptions& options) {
  // Both completions arrive through this thread's message loop, which is
  // pumped here until they have. What they bring is kept apart from the
  // host, since a runtime that answers after the wait has given up still
  // calls the handler.
  struct Outcome {
    bool ready = false;
    // Starts as a failure, so a result counts as good only once a handler has written it.
    HRESULT result = E_POINTER;
    win::ComPtr<wv2::ICoreWebView2Environment> environment;
    win::ComPtr<wv2::ICoreWebView2Controller> controller;
  };
  auto outcome = std::make_shared<Outcome>();
  auto arrived = [outcome] { return outcome->ready; };

  win::ComPtr<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> environmentDone(
      wv2::EnvironmentCompleted::make([outcome](HRESULT hr, wv2::ICoreWebView2Environment* created) {
        // A success code without an object is turned into an error, so the code after the wait can
        // rely on the pointer.
        outcome->result = SUCCEEDED(hr) && created == nullptr ? E_POINTER : hr;
        // The runtime only lends the object for this call; without a reference of its own the
        // outcome would point at something that may be gone.
        outcome->environment = win::ComPtr<wv2::ICoreWebView2Environment>::retain(created);
        outcome->ready = true;
        return S_OK;
      }));
  HRESULT hr = runtime_.createEnvironment(browserDataFolder(), environmentDone.get());
  if (FAILED(hr)) return failed("среда WebView2 не создана", hr);
  // False means either that the time ran out or that WM_QUIT came; both end with the same message.
  if (!pumpUntil(arrived, kCreateWait)) return base::Error("среда WebView2 не создана: нет ответа");
  if (FAILED(outcome->result)) return failed("среда WebView2 не создана", outcome->result);
  environment_ = std::move(outcome->environment);

  // Must be reset before the next request, or the wait for the controller would end at once on the
  // environment's result.
  outcome->ready = false;
  outcome->result = E_POINTER;
  win::ComPtr<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> controllerDone(
      wv2::ControllerCompleted::make([outcome](HRESULT code, wv2::ICoreWebView2Controller* created) {
        outcome->result = SUCCEEDED(code) && created == nullptr ? E_POINTER : code;
        outcome->controller = win::ComPtr<wv2::ICoreWebView2Controller>::retain(created);
        outcome->ready = true;
        return S_OK;
      }));
  hr = environment_->CreateCoreWebView2Controller(parent_, controllerDone.get());
  if (FAILED(hr)) return failed("браузер WebView2 не создан", hr);
  if (!pumpUntil(arrived, kCreateWait)) return base::Error("браузер WebView2 не создан: нет ответа");
  if (FAILED(outcome->result)) return failed("браузер WebView2 не создан", outcome->result);
  controller_ = std::move(outcome->controller);

  hr = controller_->get_CoreWebView2(webview_.put());
  if (FAILED(hr) || !webview_) return failed("браузер WebView2 не создан", FAILED(hr) ? hr : E_POINTER);

  // A program's page, not a browser: no context menu with "inspect" or
  // "save as", no developer tools, no link address at the bottom.
  win::ComPtr<wv2::ICoreWebView2Settings> settings;
  hr = webview_->get_Settings(settings.put());
  if (FAILED(hr) || !settings) return failed("настройки WebView2 не получены", FAILED(hr) ? hr : E_POINTER);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsWebMessageEnabled(TRUE);

  // Runtimes before the second controller interface keep their white ground.
  win::ComPtr<wv2::ICoreWebView2Controller2> controller2;
  if (SUCCEEDED(controller_->QueryInterface(wv2::ICoreWebView2Controller2::kIid,
                                            reinterpret_cast<void**>(controller2.put()))) &&
      controller2)
    controller2->put_DefaultBackgroundColor(options.dark ? kDarkGround : kLightGround);

  // The browser has no useful bounds until they are set, so it is sized to the parent before it is
  // shown.
  resize();
  controller_->put_IsVisible(options.hidden ? FALSE : TRUE);

  wv2::EventRegistrationToken token{};
  win::ComPtr<wv2::ICoreWebView2WebMessageReceivedEventHandler> onMessage(
      wv2::WebMessageReceived::make([this](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
        if (args != nullptr) received(args);
        return S_OK;
      }));
  hr = webview_->add_WebMessageReceived(onMessage.get(), &token);
  if (FAILED(hr)) return failed("сообщения страницы WebView2 не подключены", hr);
  // Stored only once registration has succeeded; the destructor takes its presence as the sign
  // that there is something to unhook.
  messages_ = token;

  // Registered inside create, so it comes ahead of any binding script a caller can add.
  init(webMessageShimScript());
  if (!options.hidden) focus();
  return std::nullopt;
}

// Registers a script for documents created from now on. The completion handler ignores its
// arguments, and the HRESULT of the call is not looked at, so a failure goes unreported.
void WebView2Host::init(const std::string& script) {
  win::ComPtr<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(
      wv2::ScriptAdded::make([](HRESULT, LPCWSTR) { return S_OK; }));
  webview_->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), done.get());
}

void WebView2Host::bind(const std::string& name, std::vector<Param> params, Native fn) {
  {
    std::lock_guard lock(mu_);
    // Stored before the page learns the name, so a call cannot arrive for a function not yet in
    // the map. Binding a name again replaces its function.
    bindings_[name] = Binding{std::move(params), std::move(fn)};
  }
  init(webMessageBindingScript(name));
}

void WebView2Host::navigate(const std::string& url) {
  pageOrigin_ = originOf(url);
  webview_->Navigate(widen(url).c_str());
}

void WebView2Host::eval(const std::string& script) {
  win::ComPtr<wv2::ICoreWebView2ExecuteScriptCompletedHandler> done(
      wv2::ScriptExecuted::make([](HRESULT, LPCWSTR) { return S_OK; }));
  webview_->ExecuteScript(widen(script).c_str(), done.get());
}

void WebView2Host::reveal() {
  controller_->put_IsVisible(TRUE);
  resize();
  moved();
}

void WebView2Host::follow(UINT message, WPARAM wParam) {
  switch (message) {
    case WM_SIZE: resize(); break;
    case WM_MOVE:
    case WM_MOVING: moved(); break;
    case WM_ACTIVATE:
      // Only the low word holds the activation state; the high word tells whether the window is
      // minimized and must not take part in the comparison.
      if (LOWORD(wParam) != WA_INACTIVE) focus();
      break;
    default: break;
  }
}

void WebView2Host::resize() {
  RECT client{};
  // A client rectangle starts at 0,0, so the browser fills the whole client area. If the query
  // fails, the former bounds stay.
  if (GetClientRect(parent_, &client)) controller_->put_Bounds(client);
}

// The browser cannot see its parent move by itself; without this, its popups could open at the old
// position.
void WebView2Host::moved() { controller_->NotifyParentWindowPositionChanged(); }

void WebView2Host::focus() { controller_->MoveFocus(wv2::kMoveFocusProgrammatic); }

// Runs inside the runtime's event call. Messages that cannot be read or are not accepted are
// dropped without an answer.
void WebView2Host::received(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
  TaskString source;
  TaskString json;
  if (FAILED(args->get_Source(source.put())) || FAILED(args->get_WebMessageAsJson(json.put()))) return;
  // Every UTF-16 unit makes at least one UTF-8 byte: a message past the cap
  // in units is past it in bytes too, and is not converted at all.
  if (std::wcslen(json.get()) > kMaxMessage) return;
  // The size is checked again in bytes here: text of two-byte letters can pass the check above
  // with half the cap in units plus one, and is refused now.
  auto call = acceptWebMessage(narrow(source.get()), pageOrigin_, narrow(json.get()));
  if (!call) return;
  // The parts are moved into the function because call no longer exists when it runs.
  dispatch([this, id = call->id, name = std::move(call->name), callArgs = std::move(call->args)] {
    answer(id, name, callArgs);
  });
}

void WebView2Host::answer(std::int64_t id, const std::string& name, const std::string& args) {
  Binding binding;
  {
    std::lock_guard lock(mu_);
    auto it = bindings_.find(name);
    if (it == bindings_.end()) {
      post(errorMessage(id, "программа не знает функции " + name));
      return;
    }
    // Copied so the function runs without the lock; it may then call bind, which takes the same
    // mutex.
    binding = it->second;
  }
  auto converted = convertArgs(name, binding.params, args);
  // Arguments that do not fit the declared parameters are answered with an error under the same
  // id, and the function is not called.
  if (!converted) {
    post(errorMessage(id, converted.error().text()));
    return;
  }
  post(resultMessage(id, binding.fn(*converted)));
}

void WebView2Host::post(const std::string& json) { webview_->PostWebMessageAsJson(widen(json).c_str()); }

bool WebView2Host::pumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (!done()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    // Sleeps until input comes or the remaining time is over. MWMO_INPUTAVAILABLE also wakes it
    // for messages already seen but still queued, which would otherwise be slept on.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    // done() is asked before each message, so once the awaited result is in, the remaining
    // messages stay queued for the main loop.
    while (!done() && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Meant for the loop that runs after this: leave it there.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

std::unique_ptr<WebView2Host> openWebView2(HWND parent, std::unique_ptr<UiLoop> loop, const WebViewOptions& options,
                                           diag::Log& log, const std::function<void(std::string_view)>& fatal) {
  auto host = WebView2Host::create(parent, std::move(loop), options);
  // On failure the log gets the exact reason and fatal a text for the user. If fatal returns, the
  // caller receives null and has to handle it.
  if (host) return std::move(*host);
  log.Line("WebView2: " + host.error().text());
  log.Line("WebView2 не нашёлся — окно не создано");
  fatal("WebView2 не нашёлся. Он входит в Windows 10 и 11; на старых сборках его ставят отдельно.");
  return nullptr;
}

}  // namespace webhost
