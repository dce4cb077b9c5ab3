// The system line of the problem report.
#include "bridge/system_description.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SystemDescription, Windows) {
  using V = bridge::WindowsVersion;
  struct Case {
    std::optional<V> version;
    const char* want;
  };
  const Case cases[] = {
      {std::nullopt, "неизвестно"},
      {V{"Windows 11 Pro", "24H2", "26100"}, "Windows 11 Pro 24H2 (сборка 26100)"},
      {V{"Windows 10 Pro", "", "19045"}, "Windows 10 Pro (сборка 19045)"},  // the blank is trimmed away
      {V{" Windows 11 Home ", "", ""}, "Windows 11 Home"},
      {V{"", "", ""}, "неизвестно"},
      {V{"  ", " ", ""}, "неизвестно"},
      {V{"", "", "26100"}, " (сборка 26100)"},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::describeWindows(c.version), c.want);
}

TEST(SystemDescription, OsRelease) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"# comment\nNAME=Fedora\nVERSION_ID=40\n", "Fedora 40"},
      {"PRETTY_NAME='Arch Linux'", "Arch Linux"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\o/\"\n", "Say \"hi\" \\o/"},
      {"PRETTY_NAME=\"\"\nNAME=Alpine\n", "Alpine"},
      {"", "неизвестно"},
      {"garbage\n=\n\"", "неизвестно"},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::describeOsRelease(c.text), c.want) << c.text;
}

}  // namespace
