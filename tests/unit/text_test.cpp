/*
 * Pins down the text helpers that work on UTF-8 strings: quoting for display, lower case by
 * Unicode and by ASCII alone, hex digits and padding. Each test runs a table or a few calls
 * through one group of functions, with no state in between. The cases sit at the edges: broken
 * bytes, characters of several bytes and the neighbours of the letter ranges.
 */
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

// One character stays one character: İ becomes a plain i with no combining dot after it, a sigma
// at the end of a word gets no special form, and a broken byte passes through.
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

TEST(AsciiCase, FoldsOnlyLatinLetters) {
  struct Case {
    std::string in, lower;
  } cases[] = {
      {"Content-Length", "content-length"},
      {"WWW.Example.COM", "www.example.com"},
      {"@[`{", "@[`{"},          // the neighbours of A-Z and a-z stay
      {"ЗАПУСК", "ЗАПУСК"},      // UTF-8 bytes are no ASCII letters
      {"\xc4\xb0", "\xc4\xb0"},  // nor is the dotted capital I
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::asciiLower(c.in), c.lower) << c.in;
    EXPECT_TRUE(text::equalsIgnoreCase(c.in, c.lower)) << c.in;
  }
  EXPECT_TRUE(text::equalsIgnoreCase("", ""));
  EXPECT_FALSE(text::equalsIgnoreCase("chunked", "chunked "));
  // The lengths differ, so a matching beginning must not be enough.
  EXPECT_FALSE(text::equalsIgnoreCase("host", "hosT1"));
  EXPECT_FALSE(text::equalsIgnoreCase("Ä", "ä"));
  EXPECT_FALSE(text::equalsIgnoreCase("@", "`"));  // 0x40 and 0x60 differ by the case bit only
}

TEST(Hex, WritesLowerCaseAndReadsEitherCase) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(text::hex(bytes), "000fa5ff");
  EXPECT_EQ(text::hex({}), "");
  // The refused characters include those right before and after the digit and letter ranges, and a
  // byte that is negative where char is signed.
  struct Case {
    char c;
    int value;
  } cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'g', -1},
               {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\xc0', -1}};
  for (const auto& c : cases) EXPECT_EQ(text::hexValue(c.c), c.value) << c.c;
}

TEST(PadRight, CountsCharactersNotBytes) {
  // Six letters take twelve bytes; counting bytes would add no space at all.
  EXPECT_EQ(text::padRight("служба", 7), "служба ");
  EXPECT_EQ(text::padRight("окно", 7), "окно   ");
  // Ten characters for a width of seven: a longer text is kept whole, not cut.
  EXPECT_EQ(text::padRight("длинноеимя", 7), "длинноеимя");
  EXPECT_EQ(text::padRight("seven77", 7), "seven77");
  // A broken byte counts as one character, so these four bytes make three.
  EXPECT_EQ(text::charCount("a\xff" "б"), 3u);
}

}  // namespace
