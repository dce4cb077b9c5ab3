#include "platform/scheme_registration.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace platform {
namespace {

std::string execLine(const std::string& entry) {
  auto at = entry.find("\nExec=");
  if (at == std::string::npos) return {};
  auto end = entry.find('\n', at + 1);
  return entry.substr(at + 6, end - at - 6);
}

TEST(Scheme, RegistryValues) {
  auto values = schemeClassValues("C:\\Program Files\\Velto VPN\\veltovpn.exe");
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0].key, "Software\\Classes\\veltovpn");
  EXPECT_EQ(values[0].name, "");
  EXPECT_EQ(values[0].data, "URL:Velto VPN");
  EXPECT_EQ(values[1].key, "Software\\Classes\\veltovpn");
  EXPECT_EQ(values[1].name, "URL Protocol");
  EXPECT_EQ(values[1].data, "");
  EXPECT_EQ(values[2].key, "Software\\Classes\\veltovpn\\DefaultIcon");
  EXPECT_EQ(values[2].name, "");
  EXPECT_EQ(values[2].data, "\"C:\\Program Files\\Velto VPN\\veltovpn.exe\",1");
  EXPECT_EQ(values[3].key, "Software\\Classes\\veltovpn\\shell\\open\\command");
  EXPECT_EQ(values[3].name, "");
  EXPECT_EQ(values[3].data, "\"C:\\Program Files\\Velto VPN\\veltovpn.exe\" \"%1\"");
}

TEST(Scheme, DesktopEntryQuotesTheProgram) {
  struct Case {
    std::string program, exec;
  };
  const Case cases[] = {
      {"/usr/bin/veltovpn", R"("/usr/bin/veltovpn" %u)"},
      {"/opt/Velto VPN/veltovpn", R"("/opt/Velto VPN/veltovpn" %u)"},
      // Inside the quotes " ` $ \ take a backslash, and the string escapes
      // then double every backslash; a percent sign is written twice.
      {"/opt/a\"b/v", R"("/opt/a\\"b/v" %u)"},
      {"/opt/$HOME/v", R"("/opt/\\$HOME/v" %u)"},
      {"/opt/`id`/v", R"("/opt/\\`id\\`/v" %u)"},
      {"/opt/a\\b/v", R"("/opt/a\\\\b/v" %u)"},
      {"/opt/100%/v", R"("/opt/100%%/v" %u)"},
      {"/opt/a;b&c|d'e/v", R"("/opt/a;b&c|d'e/v" %u)"},
  };
  for (const auto& c : cases) {
    auto entry = schemeDesktopEntry(c.program);
    ASSERT_TRUE(entry.has_value()) << c.program;
    EXPECT_EQ(execLine(*entry), c.exec) << c.program;
    EXPECT_NE(entry->find("\nMimeType=x-scheme-handler/veltovpn;\n"), std::string::npos);
  }
  EXPECT_FALSE(schemeDesktopEntry("/opt/a\nExec=/bin/evil/v").has_value());
  EXPECT_FALSE(schemeDesktopEntry("/opt/a\rb").has_value());
}

TEST(Scheme, EntryFolder) {
  EXPECT_EQ(schemeEntryFolder("/data", "/home/u"), std::filesystem::path("/data/applications"));
  EXPECT_EQ(schemeEntryFolder("relative", "/home/u"), std::filesystem::path("/home/u/.local/share/applications"));
  EXPECT_EQ(schemeEntryFolder("", "/home/u"), std::filesystem::path("/home/u/.local/share/applications"));
  EXPECT_EQ(schemeEntryFolder(std::nullopt, "/home/u"), std::filesystem::path("/home/u/.local/share/applications"));
  EXPECT_EQ(schemeEntryFolder(std::nullopt, std::nullopt), std::filesystem::path());
}

#ifndef _WIN32
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Scheme, RegistrationWritesTheEntryAndFollowsTheProgram) {
  testing_support::TempDir dir;
  desktop_test::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  auto entry = dir.path() / "applications" / kSchemeEntryName;

  registerUrlScheme("/opt/Velto VPN/veltovpn");
  EXPECT_EQ(execLine(readFile(entry)), R"("/opt/Velto VPN/veltovpn" %u)");
  registerUrlScheme("/usr/bin/veltovpn");
  EXPECT_EQ(execLine(readFile(entry)), R"("/usr/bin/veltovpn" %u)");
  // Only the entry itself is left in the folder.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "applications")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);

  // A path a desktop entry cannot carry changes nothing.
  registerUrlScheme("/opt/a\nb");
  EXPECT_EQ(execLine(readFile(entry)), R"("/usr/bin/veltovpn" %u)");
}
#endif

}  // namespace
}  // namespace platform
