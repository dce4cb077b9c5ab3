// One copy with a window: while this test holds the single-instance mutex and
// shows a window of the program's class and title, the real veltovpn.exe
// started as a second copy must find the lock taken, post the wake message to
// that window, leave a deep link for it to fetch, and end at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/files.hpp"
#include "platform/single_instance.hpp"
#include "platform/win/wide.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr UINT kWake = WM_APP + 2;

std::string builtDesktop() {
  std::string path = DESKTOP_BINARY;
  // The build records a Linux path; Wine shows the Linux root as drive Z:.
  if (!path.empty() && path[0] == '/') {
    for (auto& c : path) c = c == '/' ? '\\' : c;
    path = "Z:" + path;
  }
  return path;
}

// A window standing in for the first copy's, counting the wakes it receives.
class FirstWindow {
 public:
  FirstWindow() {
    thread_ = std::thread([this] { loop(); });
    while (!ready_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FirstWindow(const FirstWindow&) = delete;
  FirstWindow& operator=(const FirstWindow&) = delete;
  ~FirstWindow() {
    PostThreadMessageW(threadId_.load(), WM_QUIT, 0, 0);
    thread_.join();
  }
  bool created() const { return window_.load() != nullptr; }
  int wakes() const { return wakes_.load(); }
  bool oddParameters() const { return odd_.load(); }

 private:
  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<FirstWindow*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (msg == kWake && self != nullptr) {
      if (wp != 0 || lp != 0) self->odd_ = true;
      ++self->wakes_;
      return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
  }

  void loop() {
    threadId_ = GetCurrentThreadId();
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"webview";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, L"webview", L"Velto VPN", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                             wc.hInstance, nullptr);
    if (w != nullptr) SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = w;
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here on
    ready_ = true;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    if (w != nullptr) DestroyWindow(w);
    UnregisterClassW(L"webview", wc.hInstance);
  }

  std::thread thread_;
  std::atomic<DWORD> threadId_{0};
  std::atomic<HWND> window_{nullptr};
  std::atomic<bool> ready_{false};
  std::atomic<int> wakes_{0};
  std::atomic<bool> odd_{false};
};

class SecondCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    auto lock = platform::claimInstance();
    ASSERT_TRUE(lock.ok()) << lock.error().text();
    ASSERT_NE(*lock, nullptr) << "a copy of the program is running in the test prefix";
    lock_ = std::move(*lock);
  }

  // Runs veltovpn.exe with `args`; its exit code, nullopt when it did not end.
  std::optional<int> run(const std::vector<std::string>& args) {
    testing_support::ChildProcess copy(builtDesktop(), args,
                                       {{"APPDATA", (dir_ / "appdata").string()},
                                        {"ProgramData", (dir_ / "programdata").string()},
                                        {"VELTOVPN_SITE_ORIGIN", "https://site.test"},
                                        {"VELTOVPN_OPEN_COMMAND", (dir_ / "no-browser").string()}},
                                       dir_ / "stderr.txt");
    return copy.waitExit(std::chrono::seconds(30));
  }
  std::optional<std::string> pendingLink() { return files::readAll(dir_ / "appdata" / "VeltoVPN" / "pending.link"); }

  testing_support::TempDir dir_;
  std::unique_ptr<platform::InstanceLock> lock_;
};

TEST_F(SecondCopy, WakesTheFirstWindowLeavesTheLinkAndEnds) {
  FirstWindow first;
  ASSERT_TRUE(first.created());
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  } cases[] = {
      {{"VELTOVPN://join/AbC"}, "https://site.test/join/AbC"},
      {{"--tray"}, std::nullopt},
      {{}, std::nullopt},
  };
  int expected = 0;
  for (const auto& c : cases) {
    std::filesystem::remove(dir_ / "appdata" / "VeltoVPN" / "pending.link");
    EXPECT_EQ(run(c.args), 0) << (c.args.empty() ? "" : c.args[0]);
    ++expected;
    for (int i = 0; i < 100 && first.wakes() < expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(first.wakes(), expected) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(pendingLink(), c.link);
  }
  EXPECT_FALSE(first.oddParameters());
  auto log = files::readAll(dir_ / "programdata" / "VeltoVPN" / "veltovpn.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("уже запущено — показываю прежнее окно и выхожу"), std::string::npos) << *log;
}

// A copy in another session holds the lock but has no window here to wake.
TEST_F(SecondCopy, WithoutAWindowToWakeItStillEnds) {
  EXPECT_EQ(run({"veltovpn://join/XyZ"}), 0);
  EXPECT_EQ(pendingLink(), "https://site.test/join/XyZ");
}

}  // namespace
