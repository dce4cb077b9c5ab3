// The window, its procedure and the notification icon on Windows itself
// (under Wine here): what the portable tables decide, carried out by the
// system's calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tray/texts.hpp"
#include "tray/tray.hpp"
#include "tray/win/tray_bar.hpp"
#include "tray/win/window_proc.hpp"
#include "window/win/host_window.hpp"
#include "window/win/message_loop.hpp"

namespace {

class FakeHost final : public webhost::Host {
 public:
  std::vector<std::string> evals;
  int reveals = 0;
  void init(const std::string&) override {}
  void bind(const std::string&, std::vector<webhost::Param>, webhost::Native) override {}
  void navigate(const std::string&) override {}
  void eval(const std::string& script) override { evals.push_back(script); }
  void dispatch(std::function<void()> fn) override { fn(); }
  void run() override {}
  void terminate() override {}
  void reveal() override { ++reveals; }
  void* window() override { return nullptr; }
  bool evaluated(std::string_view part) const {
    return std::any_of(evals.begin(), evals.end(), [&](const auto& e) { return e.find(part) != std::string::npos; });
  }
};

// Delivers what was posted to the window, within a bounded number of rounds.
void pump() {
  MSG msg;
  for (int i = 0; i < 100 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (msg.message == WM_QUIT) break;
    DispatchMessageW(&msg);
  }
}

class WindowOnWindows : public testing::Test {
 protected:
  void SetUp() override {
    auto created = window::win::createHostWindow(true);
    ASSERT_TRUE(created) << created.error().text();
    hwnd = *created;
    bar = std::make_unique<tray::win::TrayBar>(host, hwnd, texts, log, true);
    tray = std::make_unique<tray::Tray>(*bar, texts, log);
    context.host = &host;
    context.dropProxy = [this] { ++dropped; };
    tray::win::hookWindow(hwnd, context);
    bar->attach(*tray, [this] { bar->exit(); });
    context.tray = bar.get();
  }

  void TearDown() override {
    if (IsWindow(hwnd)) {
      bar->exit();
      pump();
    }
  }

  LRESULT send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessageW(hwnd, message, wParam, lParam);
  }

  diag::Log log;
  tray::Texts texts;
  FakeHost host;
  HWND hwnd = nullptr;
  tray::win::ProcContext context;
  std::unique_ptr<tray::win::TrayBar> bar;
  std::unique_ptr<tray::Tray> tray;
  int dropped = 0;
};

TEST_F(WindowOnWindows, FoundByClassAndTitle) { EXPECT_EQ(FindWindowW(L"webview", L"Velto VPN"), hwnd); }

TEST_F(WindowOnWindows, IconGoesUpAndComesDownWithoutIconResources) {
  // This test program has no icon resources: the tray falls back to the
  // system's application icon and the badge and buttons stay away.
  EXPECT_TRUE(bar->add());
  tray->apply("on", "de-1", false);
  EXPECT_TRUE(bar->removeIcon());
}

TEST_F(WindowOnWindows, CloseHidesWhileExitDestroys) {
  ShowWindow(hwnd, SW_SHOW);
  EXPECT_EQ(send(WM_CLOSE), 0);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindowVisible(hwnd));
  send(WM_CLOSE);
  EXPECT_TRUE(IsWindow(hwnd));

  bar->exit();
  pump();
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WindowOnWindows, IconClickOpensThePanelAndTheWakeTheFullWindow) {
  ShowWindow(hwnd, SW_SHOW);
  send(tray::win::kTrayCallback, 0, WM_LBUTTONUP);
  EXPECT_TRUE(bar->panel());
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_POPUP);
  EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(host.evaluated("veltoSetMode('tray')"));
  EXPECT_EQ(host.reveals, 1);

  // Losing activation hides the panel; a second click opens it again, a third hides it.
  send(WM_ACTIVATE, WA_INACTIVE);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  send(tray::win::kTrayCallback, 0, WM_LBUTTONUP);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  send(tray::win::kTrayCallback, 0, WM_LBUTTONUP);
  EXPECT_FALSE(IsWindowVisible(hwnd));

  EXPECT_EQ(send(WM_APP + 2), 0);
  EXPECT_FALSE(bar->panel());
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_FALSE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_POPUP);
  EXPECT_FALSE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(host.evaluated("veltoSetMode('window')"));
  EXPECT_EQ(host.evals.back(), "window.veltoLinkArrived && veltoLinkArrived()");
  EXPECT_EQ(host.reveals, 1);

  // In window mode losing activation changes nothing.
  send(WM_ACTIVATE, WA_INACTIVE);
  EXPECT_TRUE(IsWindowVisible(hwnd));
}

TEST_F(WindowOnWindows, TitleStripDragsLeftOfTheButtons) {
  ShowWindow(hwnd, SW_SHOW);
  SetWindowPos(hwnd, nullptr, 100, 100, 736, 699, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  const int dpi = 96;  // Wine's default
  const auto at = [&](int x, int y) { return send(WM_NCHITTEST, 0, MAKELPARAM(x, y)); };
  EXPECT_EQ(at(r.left + 200, r.top + 20 * dpi / 96), HTCAPTION);
  EXPECT_EQ(at(r.right - 100, r.top + 20), HTCLIENT);
  EXPECT_EQ(at(r.left + 200, r.top + 100), HTCLIENT);

  // The client area starts at the window's top edge.
  NCCALCSIZE_PARAMS params{};
  params.rgrc[0] = r;
  EXPECT_EQ(send(WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params)), 0);
  EXPECT_EQ(params.rgrc[0].top, r.top);
  EXPECT_GT(params.rgrc[0].bottom, r.top);

  // As the panel, Windows' own rules apply.
  send(tray::win::kTrayCallback, 0, WM_LBUTTONUP);
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  EXPECT_EQ(at(r.left + 50, r.top + 10), HTCLIENT);
}

TEST_F(WindowOnWindows, ThumbButtonsAndSessionEnd) {
  EXPECT_EQ(send(WM_COMMAND, MAKEWPARAM(1, THBN_CLICKED)), 0);
  EXPECT_EQ(host.evals.back(), tray::win::kToggleScript);
  EXPECT_EQ(send(WM_COMMAND, MAKEWPARAM(2, THBN_CLICKED)), 0);
  EXPECT_TRUE(IsWindowVisible(hwnd));

  send(WM_ENDSESSION, FALSE);
  EXPECT_EQ(dropped, 0);
  send(WM_ENDSESSION, TRUE);
  EXPECT_EQ(dropped, 1);
}

TEST(MessageLoop, RunsDispatchedWorkInOrderOnItsThread) {
  auto loop = window::win::messageLoop();
  ASSERT_TRUE(loop) << loop.error().text();
  const DWORD ui = GetCurrentThreadId();
  std::vector<int> ran;
  bool onUi = true;
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) {
      (*loop)->dispatch([&, i] {
        ran.push_back(i);
        onUi = onUi && GetCurrentThreadId() == ui;
      });
    }
    (*loop)->dispatch([&] { (*loop)->terminate(); });
  });
  (*loop)->run();
  other.join();
  ASSERT_EQ(ran.size(), 50u);
  EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));
  EXPECT_TRUE(onUi);
}

}  // namespace
