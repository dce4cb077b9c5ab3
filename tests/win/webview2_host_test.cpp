/*
 * Drives WebView2Host against a fake browser runtime and checks which calls reach it, in what
 * order and with what arguments. The fixture registers the fake, creates a parent window and hands
 * the host the program's own message loop. The fake journals its calls as an interface name, a
 * slot number and arguments: slots() gives the first two, lines() what follows a prefix, and
 * receive() plays a message from the page. Tests clear the journal before a step so that they
 * compare that step's calls alone. Bindings run from the loop, so their answers appear only once
 * settle() has run it.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/diag.hpp"
#include "platform/win/wide.hpp"
#include "support/temp_dir.hpp"
#include "webhost/page_server.hpp"
#include "webhost/win/webview2_host.hpp"
#include "win/fake_runtime_client.hpp"
#include "win/runtime_registration.hpp"
#include "window/win/message_loop.hpp"

// The host against the fake runtime in runtime/<version>/EBWebView/x64 beside
// this program, registered for the test run where the installed runtime's
// updater records it (per user, 32-bit view) and taken out again afterwards.
namespace {

using testing_support::Fake;
using testing_support::Registration;
using webhost::Param;
using webhost::WebView2Host;

// Host and port are what counts when a message's source is compared with it: /index.html on port
// 5123 is accepted below, port 5124 is not.
constexpr const char* kPage = "http://127.0.0.1:5123/";

// Keeps the path up to and including the last separator: C:\t\a.exe and "runtime" give
// C:\t\runtime. Without a separator npos + 1 wraps to 0 and the name is returned alone.
std::wstring besideProgram(const std::wstring& name) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring full(path, n);
  return full.substr(0, full.find_last_of(L"\\/") + 1) + name;
}

// Members are built in the order declared and destroyed in reverse, so the runtime is registered
// before SetUp runs and stays so until fake_ is gone.
class WebView2HostTest : public testing::Test {
 protected:
  void SetUp() override {
    // A message-only window: the fake needs no display, only a parent.
    parent_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    // The host puts the browser's data folder under AppData; this keeps it inside the test's
    // temporary folder, where the first test looks for it.
    SetEnvironmentVariableW(L"AppData", platform::win::widen(dir_.path().string()).c_str());
    fake_.reset();
  }
  // Runs after the test body has returned, so a host held in a local variable there is destroyed
  // before its parent window.
  void TearDown() override { DestroyWindow(parent_); }

  // The program's UI loop, which the host dispatches through.
  static std::unique_ptr<webhost::UiLoop> loop() {
    // A loop that could not be made fails the test here, with the error's text, and yields null.
    auto made = window::win::messageLoop();
    EXPECT_TRUE(made) << (made ? "" : made.error().text());
    return made ? std::move(*made) : nullptr;
  }

  // Clears the journal of the calls made while embedding. Returns null after a failure, so callers
  // assert on the result before using it.
  std::unique_ptr<WebView2Host> make(webhost::WebViewOptions options = {}) {
    auto host = WebView2Host::create(parent_, loop(), options);
    EXPECT_TRUE(host) << (host ? "" : host.error().text());
    if (!host) return nullptr;
    fake_.reset();
    return std::move(*host);
  }

  // Runs the host's loop until everything queued so far has run.
  static void settle(WebView2Host& host) {
    // The stop is queued behind the functions already waiting, so run() carries those out and then
    // returns instead of blocking.
    host.terminate();
    host.run();
  }

  testing_support::TempDir dir_;
  Registration registration_{besideProgram(L"runtime\\" VELTOVPN_FAKE_RUNTIME_VERSION)};
  HWND parent_ = nullptr;
  Fake fake_{L"EmbeddedBrowserWebView.dll"};
};

// Calls create directly because make() would clear the very journal that is compared here.
TEST_F(WebView2HostTest, EmbedsTheBrowserThroughTheRightSlots) {
  auto host = WebView2Host::create(parent_, loop(), {});
  ASSERT_TRUE(host) << host.error().text();
  // A slot is a position in the interface's function table, counted from 0. IUnknown takes the
  // first three, so slot 3 is an interface's first own method. A wrong number would call another
  // function without any compile error.
  const std::vector<std::string> expected = {
      "entry internal",  // the installed runtime's entry point
      "environment 3",   // CreateCoreWebView2Controller
      "controller 25",   // get_CoreWebView2
      "webview 3",       // get_Settings
      "settings 14",     // put_AreDefaultContextMenusEnabled
      "settings 12",     // put_AreDevToolsEnabled
      "settings 10",     // put_IsStatusBarEnabled
      "settings 6",      // put_IsWebMessageEnabled
      "controller 27",   // put_DefaultBackgroundColor (second controller version)
      "controller 6",    // put_Bounds
      "controller 4",    // put_IsVisible
      "webview 34",      // add_WebMessageReceived
      "webview 27",      // AddScriptToExecuteOnDocumentCreated: the carrier's script
      "controller 12",   // MoveFocus
  };
  // Compares the complete list, so an extra, missing or reordered call fails too.
  EXPECT_EQ(fake_.slots(), expected);
  EXPECT_EQ(fake_.lines("entry internal "),
            std::vector<std::string>{"1 0 " + dir_.path().string() + "\\webview2_host_test.exe"});
  // Menus, developer tools and the status bar are switched off; web messages are switched on,
  // since binding calls arrive as such messages.
  EXPECT_EQ(fake_.lines("settings "), (std::vector<std::string>{"14 0", "12 0", "10 0", "6 1"}));
  // Alpha first, then red, green and blue: an opaque light grey, against 255,32,32,32 with the
  // dark option.
  EXPECT_EQ(fake_.lines("controller 27 "), std::vector<std::string>{"255,243,243,243"});
  EXPECT_EQ(fake_.lines("controller 4 "), std::vector<std::string>{"1"});
  ASSERT_EQ(fake_.lines("webview 27 ").size(), 1u);
  EXPECT_NE(fake_.lines("webview 27 ")[0].find("chrome.webview"), std::string::npos);

  fake_.reset();
  (*host)->eval("window.veltoToggle && veltoToggle()");
  (*host)->navigate(kPage);
  EXPECT_EQ(fake_.journal(), (std::vector<std::string>{"webview 29 window.veltoToggle && veltoToggle()",
                                                       std::string("webview 5 ") + kPage}));

  // Gone: the handler unhooked, the browser closed, every reference back.
  fake_.reset();
  // This resets the unique_ptr inside the result and so destroys the host; fake_.reset() above
  // merely clears the journal.
  host->reset();
  EXPECT_EQ(fake_.slots(), (std::vector<std::string>{"webview 35", "controller 24"}));
  // References to the fake's objects still outstanding; anything above zero means the host did not
  // release one.
  EXPECT_EQ(fake_.held(), 0);
}

TEST_F(WebView2HostTest, AHiddenStartShowsTheBrowserOnlyWhenRevealed) {
  auto host = WebView2Host::create(parent_, loop(), {.hidden = true, .dark = true});
  ASSERT_TRUE(host) << host.error().text();
  EXPECT_EQ(fake_.lines("controller 4 "), std::vector<std::string>{"0"});
  EXPECT_EQ(fake_.lines("controller 27 "), std::vector<std::string>{"255,32,32,32"});
  EXPECT_TRUE(fake_.lines("controller 12").empty()) << "a hidden window takes no focus";

  fake_.reset();
  (*host)->reveal();
  // The browser is made visible first, then given its bounds, then told of the window's position,
  // as it missed those changes while hidden.
  EXPECT_EQ(fake_.slots(), (std::vector<std::string>{"controller 4", "controller 6", "controller 23"}));
  EXPECT_EQ(fake_.lines("controller 4 "), std::vector<std::string>{"1"});
}

TEST_F(WebView2HostTest, CarriesABindingCallAndItsAnswer) {
  auto host = make();
  ASSERT_TRUE(host);
  std::vector<std::string> seen;
  // The declared types are checked before the function is called, so std::get on the first
  // argument cannot meet another type.
  host->bind("veltoEcho", {Param::Text, Param::Number}, [&](const std::vector<webhost::Arg>& args) {
    seen.push_back(std::get<std::string>(args[0]));
    return "эхо:" + std::get<std::string>(args[0]);
  });
  auto scripts = fake_.lines("webview 27 ");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("\"veltoEcho\""), std::string::npos);
  host->navigate(kPage);

  fake_.reset();
  // Three messages in a row: a good call, an unknown name, and a true where text is declared. All
  // return S_OK, as errors go back to the page as answers.
  ASSERT_EQ(fake_.receive("http://127.0.0.1:5123/index.html", R"({"id":7,"name":"veltoEcho","args":["дом",1]})"), S_OK);
  ASSERT_EQ(fake_.receive(kPage, R"({"id":8,"name":"veltoNone","args":[]})"), S_OK);
  ASSERT_EQ(fake_.receive(kPage, R"({"id":9,"name":"veltoEcho","args":[true,1]})"), S_OK);
  EXPECT_TRUE(seen.empty()) << "bindings run from the UI loop, not inside the browser's event";
  settle(*host);

  EXPECT_EQ(seen, std::vector<std::string>{"дом"});
  // Slot 32 posts JSON to the page. Each answer carries the id of its call, which is how the page
  // can match them; the texts are compared whole, so the order of the keys matters.
  EXPECT_EQ(fake_.lines("webview 32 "),
            (std::vector<std::string>{
                R"({"id":7,"result":"эхо:дом"})", R"({"error":"программа не знает функции veltoNone","id":8})",
                R"({"error":"неверные аргументы для veltoEcho: аргумент 1 должен быть текстом","id":9})"}));
}

TEST_F(WebView2HostTest, DropsWhatIsNotACallFromThePage) {
  auto host = make();
  ASSERT_TRUE(host);
  int calls = 0;
  host->bind("veltoLog", {Param::Text}, [&](const std::vector<webhost::Arg>&) {
    ++calls;
    return std::string("ok");
  });
  // A well-formed call to a bound function, so where it is dropped the reason is its source or its
  // timing, not its content.
  const std::string call = R"({"id":1,"name":"veltoLog","args":["x"]})";
  // Before navigation there is no page whose messages count.
  ASSERT_EQ(fake_.receive(kPage, call), S_OK);
  host->navigate(kPage);

  // The filler alone is as long as the cap, so the message around it is over the cap.
  const std::string padding(webhost::kMaxMessage, 'a');
  struct Case {
    std::string source;
    std::string json;
  };
  // In order: another host, another port, a JSON string, an array, a call without args, an id that
  // is text, and a message that is too long.
  for (const auto& c : std::vector<Case>{
           {"https://elsewhere.example/", call},
           {"http://127.0.0.1:5124/", call},
           {kPage, R"("a string")"},
           {kPage, "[1,2]"},
           {kPage, R"({"id":1,"name":"veltoLog"})"},
           {kPage, R"({"id":"1","name":"veltoLog","args":["x"]})"},
           {kPage, R"({"id":1,"name":"veltoLog","args":["x"],"pad":")" + padding + "\"}"},
       }) {
    EXPECT_EQ(fake_.receive(c.source, c.json), S_OK) << c.source << " " << c.json.substr(0, 80);
  }
  // Nothing ran and nothing was answered: these are dropped silently, unlike an unknown function
  // name, which gets an error.
  settle(*host);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(fake_.lines("webview 32").empty());

  // Just under the cap still counts.
  const std::string padded = R"({"id":2,"name":"veltoLog","args":["x"],"pad":")";
  // The 2 stands for the closing quote and brace. The opening part has 46 characters, so the
  // filler has kMaxMessage - 48 and the whole message comes to kMaxMessage exactly.
  fake_.receive(kPage, padded + std::string(webhost::kMaxMessage - padded.size() - 2, 'a') + "\"}");
  settle(*host);
  EXPECT_EQ(calls, 1);
}

TEST_F(WebView2HostTest, RunsDispatchedFunctionsInOrderFromAnyThread) {
  auto host = make();
  ASSERT_TRUE(host);
  std::vector<int> order;
  // Needs no lock: the other thread just queues the functions, and they run inside run() on this
  // one.
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) host->dispatch([&order, i] { order.push_back(i); });
    // Comes after the 200 dispatches on the same thread, so run() returns once all of them are
    // done.
    host->terminate();
  });
  host->run();
  other.join();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST_F(WebView2HostTest, FollowsTheWindowsSizePositionAndActivation) {
  auto host = make();
  ASSERT_TRUE(host);
  struct Case {
    UINT message;
    WPARAM wParam;
    std::vector<std::string> calls;
  };
  // Slot 6 sets the bounds, 23 reports a moved parent and 12 passes the focus on; an empty list
  // means that nothing may reach the browser. MAKEWPARAM(WA_CLICKACTIVE, 1) is 0x00010002: the
  // activation state is the low word alone, so comparing the whole wParam would go wrong.
  for (const auto& c : std::vector<Case>{
           {WM_SIZE, SIZE_RESTORED, {"controller 6"}},
           {WM_MOVE, 0, {"controller 23"}},
           {WM_MOVING, 0, {"controller 23"}},
           {WM_ACTIVATE, WA_ACTIVE, {"controller 12"}},
           {WM_ACTIVATE, MAKEWPARAM(WA_CLICKACTIVE, 1), {"controller 12"}},
           {WM_ACTIVATE, WA_INACTIVE, {}},
           {WM_PAINT, 0, {}},
       }) {
    fake_.reset();
    host->follow(c.message, c.wParam);
    EXPECT_EQ(fake_.slots(), c.calls) << c.message << " " << c.wParam;
  }
  // The client area, as a rectangle passed by value (on x64 through a hidden
  // copy).
  ASSERT_TRUE(SetWindowPos(parent_, nullptr, 0, 0, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE));
  fake_.reset();
  host->follow(WM_SIZE, SIZE_RESTORED);
  RECT client{};
  ASSERT_TRUE(GetClientRect(parent_, &client));
  // Guards against an empty client area, for which the comparison below would prove little.
  ASSERT_GT(client.right, 100);
  EXPECT_EQ(fake_.journal(), std::vector<std::string>{"controller 6 0,0," + std::to_string(client.right) + "," +
                                                      std::to_string(client.bottom)});
}

// Modal loops (a menu, a dialog, a window being moved) take the thread's
// messages themselves and drop any that has no window; the wake-up goes to a
// window, so their plain dispatch runs the queue as well.
TEST_F(WebView2HostTest, ModalLoopsRunTheQueueToo) {
  // Stands in for a modal loop by taking one message and dispatching it, without calling run().
  auto host = make();
  ASSERT_TRUE(host);
  int ran = 0;
  host->dispatch([&] { ++ran; });
  MSG msg{};
  // The filter lets nothing but WM_APP through, so the message taken is the wake-up that dispatch
  // posted.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE));
  EXPECT_NE(msg.hwnd, nullptr);
  DispatchMessageW(&msg);
  EXPECT_EQ(ran, 1);
}

TEST_F(WebView2HostTest, AMissingOrFailingRuntimeEndsInTheMessage) {
  struct Case {
    bool registered;
    HRESULT environment;
    const char* reason;
  };
  // The unregistered case comes last, because clear() removes the registration for the rest of the
  // test.
  for (const auto& c : {Case{true, E_ACCESSDENIED, "среда WebView2 не создана"},
                        Case{false, S_OK, "ни WebView2Loader.dll рядом с программой, ни установленной среды"}}) {
    if (!c.registered) registration_.clear();
    // Sets the result the fake reports when the environment is created; a failure there must end
    // like a missing runtime.
    fake_.reset(c.environment);
    testing_support::TempDir logDir;
    diag::Log log;
    log.Init("окно", logDir.path());
    std::vector<std::string> shown;
    // Unlike create, openWebView2 returns null instead of an error, after logging the reason and
    // passing the user's text to the callback.
    auto host =
        webhost::openWebView2(parent_, loop(), {}, log, [&](std::string_view text) { shown.emplace_back(text); });
    EXPECT_EQ(host, nullptr);
    // The user sees the same single message in both cases; what went wrong is told apart in the
    // log alone.
    EXPECT_EQ(shown, std::vector<std::string>{
                         "WebView2 не нашёлся. Он входит в Windows 10 и 11; на старых сборках его ставят отдельно."});
    std::ifstream in(logDir.path() / "veltovpn.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(c.reason), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("WebView2 не нашёлся — окно не создано"), std::string::npos) << text.str();
  }
  fake_.reset();
}

}  // namespace
