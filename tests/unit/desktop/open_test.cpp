#include "desktop/open_url.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include "scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace desktop {
namespace {

using desktop_test::ScopedEnv;

// Whatever the test does, no real browser is asked: the launcher is a
// program that does not exist unless a test names a recorder.
class Open : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
  ScopedEnv launcher_{"VELTOVPN_OPEN_COMMAND", (dir_.path() / "no-such-launcher").string()};
};

TEST_F(Open, RefusesAllButHttps) {
  for (std::string url : {"http://site.test/", "HTTPS://site.test/", "Https://site.test/", " https://site.test/",
                          "file:///etc/passwd", "javascript:alert(1)", "veltovpn://join/x", "https:/site.test",
                          "ms-settings:network", "", "/usr/bin/xterm", "--help"}) {
    auto err = open(url);
    ASSERT_TRUE(err.has_value()) << url;
    EXPECT_EQ(err->text(), "ссылка не открыта: разрешены только https") << url;
  }
}

TEST_F(Open, LauncherThatCannotStartIsAnError) {
  auto err = open("https://site.test/");
  ASSERT_TRUE(err.has_value());
  EXPECT_NE(err->text().find("не удалось запустить"), std::string::npos) << err->text();
}

#ifndef _WIN32
// Waits until the file exists, for a bounded time.
std::optional<std::string> awaitFile(const std::filesystem::path& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream s;
      s << in.rdbuf();
      return s.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// True once this process has no child left, finished or not.
bool noChildLeft() {
  for (int i = 0; i < 250; ++i) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(Open, UrlArrivesAsOneArgumentWithoutAShell) {
  auto record = dir_.path() / "args";
  auto script = dir_.path() / "recorder";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > '" << record.string() << ".tmp'\nmv '" << record.string()
      << ".tmp' '" << record.string() << "'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ScopedEnv launcher("VELTOVPN_OPEN_COMMAND", script.string());

  const std::string url = "https://site.test/a b\"c'd;$(touch pwned)`touch pwned`&|<>*?\\e";
  auto err = open(url);
  ASSERT_FALSE(err.has_value()) << err->text();
  auto got = awaitFile(record);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "1\n" + url);
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "pwned"));
  // The launcher was not waited for, yet it leaves no zombie behind.
  EXPECT_TRUE(noChildLeft());
}
#endif

}  // namespace
}  // namespace desktop
