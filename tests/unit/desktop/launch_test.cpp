#include "desktop/launch.hpp"

#include <gtest/gtest.h>

namespace desktop {
namespace {

TEST(Launch, FirstArgumentDecides) {
  struct Case {
    std::vector<std::string> args;
    Launch want;
  };
  const Case cases[] = {
      {{}, Launch::Ordinary},
      {{""}, Launch::Ordinary},
      {{"--install-service"}, Launch::InstallService},
      {{"--install-service", "--tray"}, Launch::InstallService},
      {{"--INSTALL-SERVICE"}, Launch::Ordinary},
      {{"--install-service "}, Launch::Ordinary},
      {{"veltovpn://join/AbC"}, Launch::DeepLink},
      {{"VELTOVPN://join/AbC"}, Launch::DeepLink},
      {{"VeltoVpn://"}, Launch::DeepLink},
      {{"veltovpn:/join/AbC"}, Launch::Ordinary},
      {{" veltovpn://join/AbC"}, Launch::Ordinary},
      {{"veltovpn"}, Launch::Ordinary},
      {{"--tray"}, Launch::Tray},
      {{"--TRAY"}, Launch::Ordinary},
      {{"--tray "}, Launch::Ordinary},
      {{"-tray"}, Launch::Ordinary},
      // Only the first argument counts.
      {{"--verbose", "--tray"}, Launch::Ordinary},
      {{"--tray", "veltovpn://join/x"}, Launch::Tray},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(launchOf(c.args), c.want) << shown;
  }
}

TEST(Launch, StartLineListsEveryArgument) {
  EXPECT_EQ(startLine("0.3.29", {}), "запуск: версия 0.3.29, аргументы []");
  EXPECT_EQ(startLine("0.3.29", {"--tray"}), "запуск: версия 0.3.29, аргументы [--tray]");
  EXPECT_EQ(startLine("0.3.29", {"veltovpn://join/AbC", "x y", ""}),
            "запуск: версия 0.3.29, аргументы [veltovpn://join/AbC x y ]");
}

TEST(Launch, StartLineKeepsToOneLine) {
  EXPECT_EQ(startLine("1", {"a\nb", "c\r\td", std::string("e\0f", 3) + "\x7f"}),
            "запуск: версия 1, аргументы [a\\nb c\\r\\td e\\x00f\\x7f]");
  EXPECT_EQ(startLine("1", {"ссылка"}), "запуск: версия 1, аргументы [ссылка]");
}

}  // namespace
}  // namespace desktop
