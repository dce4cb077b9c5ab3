#include "platform/system_lang.hpp"

#include <gtest/gtest.h>

#include "scoped_env.hpp"

namespace platform {
namespace {

TEST(SystemLang, FromLocaleVariables) {
  using V = std::optional<std::string>;
  struct Case {
    V all, messages, lang;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "ru_RU.UTF-8", "ru-RU"},
      {std::nullopt, std::nullopt, "ru_RU.UTF-8@x", "ru-RU"},
      {std::nullopt, std::nullopt, "sr_RS@latin", "sr-RS"},
      {std::nullopt, std::nullopt, "de_DE", "de-DE"},
      {std::nullopt, std::nullopt, "fr", "fr"},
      {std::nullopt, std::nullopt, "en_US.ISO-8859-1", "en-US"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {std::nullopt, std::nullopt, "", ""},
      // The order the C library reads them in.
      {"uk_UA.UTF-8", "de_DE.UTF-8", "ru_RU.UTF-8", "uk-UA"},
      {std::nullopt, "de_DE.UTF-8", "ru_RU.UTF-8", "de-DE"},
      {"", "", "ru_RU.UTF-8", "ru-RU"},
      // "C" and "POSIX" name no language: the next variable speaks.
      {"C", std::nullopt, "ru_RU.UTF-8", "ru-RU"},
      {"POSIX", "C.UTF-8", "ja_JP.UTF-8", "ja-JP"},
      {"C", "POSIX", "C", ""},
      // Odd values never reach the page.
      {std::nullopt, std::nullopt, "ru_RU\"<x>", ""},
      {std::nullopt, std::nullopt, "../../etc", ""},
      {"ru RU", std::nullopt, "en_GB", "en-GB"},
      {std::nullopt, std::nullopt, ".UTF-8", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(langFromLocale(c.all, c.messages, c.lang), c.want)
        << c.all.value_or("-") << " " << c.messages.value_or("-") << " " << c.lang.value_or("-");
  }
}

#ifndef _WIN32
TEST(SystemLang, ReadsTheEnvironment) {
  desktop_test::ScopedEnv all("LC_ALL", "C");
  desktop_test::ScopedEnv messages("LC_MESSAGES", std::nullopt);
  desktop_test::ScopedEnv lang("LANG", "ru_RU.UTF-8");
  EXPECT_EQ(systemLang(), "ru-RU");
}
#endif

}  // namespace
}  // namespace platform
