// The registry backends in Wine's registry: the URL scheme, the login entry
// and the Internet settings, each written through the program's own code and
// read back with the system's calls. Whatever the test prefix held before is
// put back afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "autostart/entry.hpp"
#include "common/clock.hpp"
#include "common/diag.hpp"
#include "platform/scheme_registration.hpp"
#include "platform/system.hpp"
#include "registry.hpp"
#include "store/profile.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "sysproxy/file_settings.hpp"
#include "sysproxy/sysproxy.hpp"

namespace {

using win_test::readNumber;
using win_test::readText;

// The tests delete this key with its whole subtree, so everything below it, DefaultIcon and
// shell\open\command included, goes in one call.
const std::string kClasses = "Software\\Classes\\veltovpn";

// Starts from an absent key, so the values read back must come from registerUrlScheme and not from
// an earlier registration.
TEST(UrlScheme, RegistrationWritesTheFourValuesAndFollowsTheProgram) {
  RegDeleteTreeW(HKEY_CURRENT_USER, platform::win::widen(kClasses).c_str());
  // The second path differs in folder and holds Cyrillic letters, so the second pass shows that
  // old values are overwritten and that UTF-8 text survives the conversion to wide characters.
  for (const std::string program : {R"(C:\Program Files\Velto VPN\veltovpn.exe)", R"(D:\Вэлто\veltovpn.exe)"}) {
    platform::registerUrlScheme(program);
    EXPECT_EQ(readText(HKEY_CURRENT_USER, kClasses, ""), "URL:Velto VPN");
    // The value has to exist and be empty: readText gives "" for that and nullopt for a missing
    // value, so the comparison tells them apart. An empty value name, as in the line above, reads
    // the key's default value.
    EXPECT_EQ(readText(HKEY_CURRENT_USER, kClasses, "URL Protocol"), "");
    // The path is quoted because it may hold spaces; the icon index stays outside the quotes, as
    // in "C:\Program Files\Velto VPN\veltovpn.exe",1.
    EXPECT_EQ(readText(HKEY_CURRENT_USER, kClasses + "\\DefaultIcon", ""), "\"" + program + "\",1");
    EXPECT_EQ(readText(HKEY_CURRENT_USER, kClasses + "\\shell\\open\\command", ""), "\"" + program + "\" \"%1\"");
  }
  // Without a program path nothing changes.
  platform::registerUrlScheme("");
  // The path of the loop's last pass is still there, so the empty call neither cleared nor
  // replaced it.
  EXPECT_EQ(readText(HKEY_CURRENT_USER, kClasses + "\\DefaultIcon", ""), R"("D:\Вэлто\veltovpn.exe",1)");
  RegDeleteTreeW(HKEY_CURRENT_USER, platform::win::widen(kClasses).c_str());
}

// setAutoStart returns something that is false on success, hence the FALSE checks around calls
// that are meant to work.
TEST(LoginEntry, OnWritesThisProgramWithTrayAndOffRemovesItTwice) {
  const std::string run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  auto saved = readText(HKEY_CURRENT_USER, run, "VeltoVPN");
  ASSERT_FALSE(autostart::setAutoStart(true));
  // The code runs inside the test program, so selfPath names the test's executable here.
  EXPECT_EQ(readText(HKEY_CURRENT_USER, run, "VeltoVPN"), "\"" + *platform::selfPath() + "\" --tray");
  EXPECT_FALSE(autostart::setAutoStart(false));
  EXPECT_EQ(readText(HKEY_CURRENT_USER, run, "VeltoVPN"), std::nullopt);
  // The value is already gone by now; switching off what is off must count as success too.
  EXPECT_FALSE(autostart::setAutoStart(false));
  if (saved) win_test::writeText(HKEY_CURRENT_USER, run, "VeltoVPN", *saved);
}

const std::string kInternet = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// Carries the profile folder from the crash test to the copy of this program that it starts.
constexpr const char* kProfileVariable = "VELTO_TEST_PROFILE_DIR";

// The status of a running connection in proxy mode, as syncProxy takes it; a test passes nullopt
// instead when there is no status to be had.
proto::Status proxied(const std::string& address) {
  proto::Status s;
  s.Phase = proto::Phase(proto::kPhaseOn);
  s.Mode = "proxy";
  s.ProxyAddr = address;
  return s;
}

// The user's proxy values as a test found them; put back when it ends.
class InternetSettings : public ::testing::Test {
 protected:
  // Runs before every test of the fixture, in the crashing copy as well. What it saves is nullopt
  // where a value was missing, and TearDown depends on that difference.
  void SetUp() override {
    savedEnable_ = readNumber(HKEY_CURRENT_USER, kInternet, "ProxyEnable");
    savedServer_ = readText(HKEY_CURRENT_USER, kInternet, "ProxyServer");
    savedOverride_ = readText(HKEY_CURRENT_USER, kInternet, "ProxyOverride");
    // What this user had: no proxy in use, an address typed in once, no exceptions.
    win_test::writeNumber(HKEY_CURRENT_USER, kInternet, "ProxyEnable", 0);
    win_test::writeText(HKEY_CURRENT_USER, kInternet, "ProxyServer", "10.1.2.3:3128");
    win_test::removeValue(HKEY_CURRENT_USER, kInternet, "ProxyOverride");
  }
  void TearDown() override {
    // A value that was absent is removed, not written as empty text: to a reader of the registry
    // those are two different states.
    auto put = [](const char* name, const std::optional<std::string>& v) {
      if (v) {
        win_test::writeText(HKEY_CURRENT_USER, kInternet, name, *v);
      } else {
        win_test::removeValue(HKEY_CURRENT_USER, kInternet, name);
      }
    };
    if (savedEnable_) {
      win_test::writeNumber(HKEY_CURRENT_USER, kInternet, "ProxyEnable", *savedEnable_);
    } else {
      win_test::removeValue(HKEY_CURRENT_USER, kInternet, "ProxyEnable");
    }
    put("ProxyServer", savedServer_);
    put("ProxyOverride", savedOverride_);
  }

  // Compares with what SetUp wrote, not with the saved values, which return only in TearDown.
  void expectUsersValues() {
    EXPECT_EQ(readNumber(HKEY_CURRENT_USER, kInternet, "ProxyEnable"), 0u);
    EXPECT_EQ(readText(HKEY_CURRENT_USER, kInternet, "ProxyServer"), "10.1.2.3:3128");
    // Absent again, not empty.
    EXPECT_EQ(readText(HKEY_CURRENT_USER, kInternet, "ProxyOverride"), std::nullopt);
  }
  void expectOurs(const std::string& address) {
    EXPECT_EQ(readNumber(HKEY_CURRENT_USER, kInternet, "ProxyEnable"), 1u);
    EXPECT_EQ(readText(HKEY_CURRENT_USER, kInternet, "ProxyServer"), address);
    EXPECT_EQ(readText(HKEY_CURRENT_USER, kInternet, "ProxyOverride"), std::string(sysproxy::kBypass));
  }

  // GoogleTest builds a new fixture object for each test, so every test gets its own folder.
  // Profile and settings are both given the VeltoVPN folder inside it.
  testing_support::TempDir dir_;
  diag::Log log_;

 private:
  std::optional<DWORD> savedEnable_;
  std::optional<std::string> savedServer_, savedOverride_;
};

TEST_F(InternetSettings, SetChangeAddressAndRestore) {
  store::Profile profile(dir_ / "VeltoVPN", common::systemClock());
  profile.Load();
  auto settings = sysproxy::userInternetSettings(dir_ / "VeltoVPN");
  sysproxy::SystemProxy proxy(profile, *settings, log_);

  proxy.syncProxy(proxied("127.0.0.1:10801"));
  expectOurs("127.0.0.1:10801");
  proxy.syncProxy(proxied("127.0.0.1:10802"));
  expectOurs("127.0.0.1:10802");
  EXPECT_EQ(profile.Proxy().prevServer, "10.1.2.3:3128");

  // No status means no proxy to keep: the user's values return and the active address in the
  // profile is emptied.
  proxy.syncProxy(std::nullopt);
  expectUsersValues();
  EXPECT_EQ(profile.Proxy().active, "");
}

// The dying copy and the next one share nothing but the registry and the profile folder, so the
// undoing has to work from what was saved on disk.
TEST_F(InternetSettings, ACopyThatCrashedWhileProxiedIsUndoneByTheNext) {
  // The buffer is filled first and then cut to the length returned, which does not count the
  // terminating null.
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  {
    // The copy runs the full fixture: its SetUp writes the user's values again, then its body sets
    // the proxy. Its TearDown never runs, so the registry keeps the proxy for this test to find.
    testing_support::ChildProcess crashing(
        platform::win::narrow(self),
        {"--gtest_filter=InternetSettings.DISABLED_ProxiedCopyThatCrashes", "--gtest_also_run_disabled_tests"},
        {{kProfileVariable, (dir_ / "VeltoVPN").string()}}, dir_ / "crashing.txt");
    // The code given to TerminateProcess. A failed assertion in the copy would end it with 1, so 3
    // shows that it got past syncProxy.
    EXPECT_EQ(crashing.waitExit(), 3);
  }
  expectOurs("127.0.0.1:10803");

  store::Profile profile(dir_ / "VeltoVPN", common::systemClock());
  profile.Load();
  EXPECT_EQ(profile.Proxy().active, "127.0.0.1:10803");
  auto settings = sysproxy::userInternetSettings(dir_ / "VeltoVPN");
  sysproxy::SystemProxy proxy(profile, *settings, log_);
  // The service is gone too: the first poll fails.
  proxy.syncProxy(std::nullopt);
  expectUsersValues();
}

// The copy the test above starts: it sets the proxy and dies without a word.
TEST_F(InternetSettings, DISABLED_ProxiedCopyThatCrashes) {
  // Unset when the test is run by hand with disabled tests enabled; the assertion then stops it
  // before it sets a proxy.
  const char* folder = std::getenv(kProfileVariable);
  ASSERT_NE(folder, nullptr);
  store::Profile profile(folder, common::systemClock());
  profile.Load();
  auto settings = sysproxy::userInternetSettings(folder);
  sysproxy::SystemProxy proxy(profile, *settings, log_);
  proxy.syncProxy(proxied("127.0.0.1:10803"));
  // Ends the process at once, without destructors or TearDown, which a normal return would run and
  // so restore the registry.
  TerminateProcess(GetCurrentProcess(), 3);
}

}  // namespace
