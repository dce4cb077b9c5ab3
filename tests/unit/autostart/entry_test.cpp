/*
 * Checks how the program registers itself to start at login. The first tests look only at the text
 * built from a path: a quoted command line and a desktop entry. The later ones switch the setting
 * on and off for real and read back what was stored, a file under the user's configuration
 * directory or, on Windows, a value in the registry. setAutoStart returns an error or nothing, so
 * a false result is success. The file tests redirect the environment to a temporary directory
 * first, so the user's own settings stay untouched.
 */
#include "autostart/entry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/files.hpp"
#include "platform/system.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

TEST(CommandLine, ThePathStaysInQuotesWithItsBlanks) {
  // Without the quotes Windows could end the program's path at the first blank and take the rest
  // as arguments.
  EXPECT_EQ(autostart::commandLine(R"(C:\Program Files\Velto VPN\veltovpn.exe)"),
            R"("C:\Program Files\Velto VPN\veltovpn.exe" --tray)");
}

// The two escapes multiply. One backslash in the path becomes two inside the quotes and four in
// the file, while a quote gets one backslash and then two, followed by the quote itself.
TEST(DesktopEntry, ExecQuotesThePathByTheDesktopEntryRules) {
  struct Case {
    std::string path, exec;
  } cases[] = {
      {"/opt/velto/veltovpn", R"(Exec="/opt/velto/veltovpn" --tray)"},
      {"/home/anna/Velto VPN/veltovpn", R"(Exec="/home/anna/Velto VPN/veltovpn" --tray)"},
      // Inside the quotes '"', '`', '$' and '\' take a backslash, and every
      // backslash is doubled again as the file's string escape.
      {R"(/opt/a"b)", R"(Exec="/opt/a\\"b" --tray)"},
      {"/opt/a`b$c", R"(Exec="/opt/a\\`b\\$c" --tray)"},
      {R"(/opt/a\b)", R"(Exec="/opt/a\\\\b" --tray)"},
      // A field code would be expanded by the launcher.
      {"/opt/100%u", R"(Exec="/opt/100%%u" --tray)"},
      {"/opt/'x';|&<>*?#()~", R"(Exec="/opt/'x';|&<>*?#()~" --tray)"},
      {"/opt/вэлто/veltovpn", R"(Exec="/opt/вэлто/veltovpn" --tray)"},
  };
  for (const auto& c : cases) {
    auto entry = autostart::desktopEntry(c.path);
    ASSERT_TRUE(entry.ok()) << c.path;
    // The line breaks on both sides make this a match of the whole line, so extra text before or
    // after the command would fail.
    EXPECT_NE(entry->find("\n" + c.exec + "\n"), std::string::npos) << *entry;
    EXPECT_TRUE(entry->starts_with("[Desktop Entry]\n"));
    EXPECT_NE(entry->find("\nType=Application\n"), std::string::npos);
  }
}

TEST(DesktopEntry, PathsWithControlCharactersAreRefused) {
  // A line break would end the Exec line and let the rest of the path become another key. The
  // explicit length of 8 keeps the NUL byte and the letter after it in the string, which would
  // otherwise stop at the NUL.
  for (const std::string& path :
       std::vector<std::string>{"/opt/a\nb", "/opt/a\tb", "/opt/a\rb", std::string("/opt/a\0b", 8), "/opt/a\x7f"}) {
    EXPECT_FALSE(autostart::desktopEntry(path).ok());
  }
}

#ifndef _WIN32
class AutoStartTest : public ::testing::Test {
 protected:
  // The old values are saved before anything is changed. They are optional, so a variable that was
  // not set can be told from an empty one.
  void SetUp() override {
    savedConfig_ = platform::getEnv("XDG_CONFIG_HOME");
    savedHome_ = platform::getEnv("HOME");
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  }
  void TearDown() override {
    restore("XDG_CONFIG_HOME", savedConfig_);
    restore("HOME", savedHome_);
  }
  // A variable that was missing before the test is removed again, not left behind as an empty
  // string.
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::filesystem::path entry() const { return dir / "autostart" / "veltovpn.desktop"; }

  testing_support::TempDir dir;

 private:
  std::optional<std::string> savedConfig_, savedHome_;
};

TEST_F(AutoStartTest, OnWritesTheEntryForThisProgramAndOffRemovesItTwice) {
  ASSERT_FALSE(autostart::setAutoStart(true));
  auto content = files::readAll(entry());
  ASSERT_TRUE(content);
  // The file must match the generated entry byte for byte, for the path of the running test
  // program.
  EXPECT_EQ(*content, *autostart::desktopEntry(*platform::selfPath()));

  ASSERT_FALSE(autostart::setAutoStart(true));
  // Switching on again replaces the entry: one file in the directory means neither a second entry
  // nor a leftover temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "autostart"), {}), 1);

  EXPECT_FALSE(autostart::setAutoStart(false));
  EXPECT_FALSE(std::filesystem::exists(entry()));
  // Switching off what is already off succeeds, so callers need not look at the state first.
  EXPECT_FALSE(autostart::setAutoStart(false));
}

// The base directory rules accept absolute paths only. A relative one would depend on the current
// directory, so the entry goes below HOME in .config instead.
TEST_F(AutoStartTest, ARelativeConfigHomeIsIgnored) {
  ::setenv("XDG_CONFIG_HOME", "relative/place", 1);
  ::setenv("HOME", dir.path().c_str(), 1);
  ASSERT_FALSE(autostart::setAutoStart(true));
  EXPECT_TRUE(std::filesystem::exists(dir / ".config" / "autostart" / "veltovpn.desktop"));
}

#else
// The Run value, under Wine in the test prefix.
std::wstring runValue() {
  wchar_t value[1024] = {};
  // The registry call takes the buffer's size in bytes, not in characters: 1024 wide characters
  // are 2048 bytes on Windows.
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"VeltoVPN", RRF_RT_REG_SZ,
                   nullptr, value, &size) != ERROR_SUCCESS)
    return L"<none>";
  return value;
}

TEST(AutoStart, OnWritesTheRunValueAndOffRemovesItTwice) {
  ASSERT_FALSE(autostart::setAutoStart(true));
  wchar_t self[MAX_PATH] = {};
  // A null module means the running executable, the path that the Run value has to name.
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_EQ(runValue(), L"\"" + std::wstring(self) + L"\" --tray");
  EXPECT_FALSE(autostart::setAutoStart(false));
  EXPECT_EQ(runValue(), L"<none>");
  EXPECT_FALSE(autostart::setAutoStart(false));
}
#endif

}  // namespace
