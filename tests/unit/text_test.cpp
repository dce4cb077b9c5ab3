#include "base/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Quote, EscapesWhatAPersonCannotSee) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"start", R"("start")"},
      {"старт", R"("старт")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"\xff" "ok", R"("\xffok")"},          // a broken byte
      {"\xd0", R"("\xd0")"},                 // a sequence cut short
      {"a\u200bb", R"("a\u200bb")"},         // zero-width space
      {"x\u00a0y", R"("x\u00a0y")"},         // no-break space is not printed as is
      {"😀", R"("😀")"},
      {"\U000E0001", R"("\U000e0001")"},     // a format character beyond the BMP
  };
  for (const auto& c : cases) EXPECT_EQ(text::quote(c.in), c.out) << c.in;
}

TEST(ToLower, FollowsUnicodeOneToOne) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"RUN", "run"},          {"DeBuG", "debug"},   {"ЗАПУСК", "запуск"}, {"ÄÖÜ", "äöü"},
      {"İ", "i"},              {"ΣΑΣ", "σασ"},       {"ß", "ß"},           {"Ǆ", "ǆ"},
      {"\xff" "A", "\xff" "a"},  {"ＡＢ", "ａｂ"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::toLower(c.in), c.out) << c.in;
}

TEST(PadRight, CountsCharactersNotBytes) {
  EXPECT_EQ(text::padRight("служба", 7), "служба ");
  EXPECT_EQ(text::padRight("окно", 7), "окно   ");
  EXPECT_EQ(text::padRight("длинноеимя", 7), "длинноеимя");
  EXPECT_EQ(text::padRight("seven77", 7), "seven77");
  EXPECT_EQ(text::charCount("a\xff" "б"), 3u);
}

}  // namespace
