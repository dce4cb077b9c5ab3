// The real veltovpn.exe started on its own, with the fake browser runtime
// registered (the window shows the page from the program's page server) and
// with no runtime at all (the message to the user, the log line, exit 1).
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "platform/win/wide.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "win/runtime_registration.hpp"

namespace {

using namespace std::chrono_literals;

// The build records Linux paths; Wine shows the Linux root as drive Z:.
std::string windowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') {
    for (auto& c : path) c = c == '/' ? '\\' : c;
    path = "Z:" + path;
  }
  return path;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// One HTTP/1.0 GET of "/" on 127.0.0.1:port: the whole answer, empty when
// there is none within ten seconds.
std::string fetchRoot(int port) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return {};
  std::string answer;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s != INVALID_SOCKET) {
    DWORD limit = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        send(s, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size())) {
      char buffer[4096];
      for (int n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    }
    closesocket(s);
  }
  WSACleanup();
  return answer;
}

class Program : public testing::Test {
 protected:
  void TearDown() override {
    // The child took these from this process; the tests after it must not.
    for (const auto& [name, value] : environment())
      SetEnvironmentVariableW(platform::win::widen(name).c_str(), nullptr);
  }

  std::map<std::string, std::string> environment() const {
    return {{"APPDATA", (dir_ / "appdata").string()},
            {"ProgramData", (dir_ / "programdata").string()},
            {"VELTOVPN_API_ORIGIN", "https://127.0.0.1:9"},
            {"VELTOVPN_SITE_ORIGIN", "https://site.test"},
            {"VELTOVPN_OPEN_COMMAND", (dir_ / "no-browser").string()},
            {"VELTOVPN_FAKE_JOURNAL", journalPath()}};
  }
  std::unique_ptr<testing_support::ChildProcess> start(const std::vector<std::string>& args = {}) {
    return std::make_unique<testing_support::ChildProcess>(windowsPath(DESKTOP_BINARY), args, environment(),
                                                           dir_ / "stderr.txt");
  }
  // Waits (up to 20 s) for a journal line that starts with `prefix` after
  // the first `skip` lines; its index, or nullopt.
  std::optional<std::size_t> awaitCall(const std::string& prefix, std::size_t skip = 0) {
    for (int i = 0; i < 200; ++i) {
      const auto calls = journal();
      for (std::size_t n = skip; n < calls.size(); ++n)
        if (calls[n].rfind(prefix, 0) == 0) return n;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  std::string journalPath() const { return (dir_ / "fake-journal.txt").string(); }
  std::vector<std::string> journal() const { return linesOf(files::readAll(journalPath()).value_or("")); }
  std::string log() const { return files::readAll(dir_ / "programdata" / "VeltoVPN" / "veltovpn.log").value_or(""); }

  testing_support::TempDir dir_;
};

TEST_F(Program, ShowsThePageFromItsOwnServerInTheEmbeddedBrowser) {
  testing_support::Registration registration(platform::win::widen(windowsPath(FAKE_RUNTIME_FOLDER)));
  auto program = start();

  // The navigation is the last step before the loop runs.
  const std::string navigate = "webview 5 ";
  const auto navigation = awaitCall(navigate);
  ASSERT_TRUE(navigation) << log();
  const std::vector<std::string> calls = journal();

  HWND window = FindWindowW(L"webview", L"Velto VPN");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowVisible(window));
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  EXPECT_NE(owner, GetCurrentProcessId());

  // Every binding's script is in place before the page loads, so the page's
  // first calls find them; and the browser is shown at once.
  std::size_t lastScript = 0, bound = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].rfind("webview 27 ", 0) == 0) lastScript = i;
    if (calls[i].find("\"veltoPrefs\"") != std::string::npos) ++bound;
  }
  EXPECT_GE(bound, 1u);
  EXPECT_LT(lastScript, *navigation);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "controller 4 1"), calls.end());

  // The address is the page server's, and it serves the page.
  const std::string address = calls[*navigation].substr(navigate.size());
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
  const int port = std::stoi(address.substr(prefix.size()));
  EXPECT_EQ(address, prefix + std::to_string(port) + "/");
  const std::string page = fetchRoot(port);
  EXPECT_EQ(page.substr(0, page.find("\r\n")).find(" 200 "), 8u) << page.substr(0, 200);
  EXPECT_NE(page.find("<html"), std::string::npos);

  EXPECT_NE(log().find("окно создано: масштаб "), std::string::npos) << log();

  // The browser follows the window's size.
  const std::size_t before = journal().size();
  ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, 900, 760, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
  RECT client{};
  ASSERT_TRUE(GetClientRect(window, &client));
  const auto bounds =
      awaitCall("controller 6 0,0," + std::to_string(client.right) + "," + std::to_string(client.bottom), before);
  EXPECT_TRUE(bounds) << client.right << "×" << client.bottom;
}

// Started at login the window and its browser stay hidden while the page
// loads; the first showing of the window (here a second copy's wake) reveals
// the browser.
TEST_F(Program, AHiddenStartRevealsTheBrowserWhenTheWindowFirstShows) {
  testing_support::Registration registration(platform::win::widen(windowsPath(FAKE_RUNTIME_FOLDER)));
  auto program = start({"--tray"});
  ASSERT_TRUE(awaitCall("webview 5 ")) << log();
  const auto calls = journal();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "controller 4 0"), calls.end());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "controller 4 1"), calls.end());
  HWND window = FindWindowW(L"webview", L"Velto VPN");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));

  constexpr UINT kWake = WM_APP + 2;
  PostMessageW(window, kWake, 0, 0);
  EXPECT_TRUE(awaitCall("controller 4 1", calls.size())) << log();
  EXPECT_TRUE(IsWindowVisible(window));
}

// Without the runtime the user is told once, in a message box with no owner,
// and the program ends without crashing. The box waits for a person: the
// test answers it as one would.
TEST_F(Program, WithoutTheRuntimeTellsTheUserAndEnds) {
  auto program = start();
  HWND box = nullptr;
  for (int i = 0; i < 200 && box == nullptr; ++i) {
    box = FindWindowW(L"#32770", L"Velto VPN");
    if (box == nullptr) std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(box, nullptr) << log();
  EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
  EXPECT_FALSE(IsWindowVisible(FindWindowW(L"webview", L"Velto VPN"))) << "an empty window behind the message";
  wchar_t text[512] = {};
  // The message box's text is the static control of this number.
  GetDlgItemTextW(box, 0xFFFF, text, static_cast<int>(std::size(text)));
  EXPECT_EQ(platform::win::narrow(text),
            "WebView2 не нашёлся. Он входит в Windows 10 и 11; на старых сборках его ставят отдельно.");
  PostMessageW(box, WM_COMMAND, IDOK, 0);

  EXPECT_EQ(program->waitExit(20s), 1);
  const std::string written = log();
  EXPECT_NE(written.find("WebView2 не нашёлся — окно не создано"), std::string::npos) << written;
  EXPECT_EQ(written.find("интерфейс не поднялся"), std::string::npos) << written;
  EXPECT_TRUE(journal().empty());
}

}  // namespace
