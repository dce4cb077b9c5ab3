#include "window/put_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace window {
namespace {

template <std::size_t N>
std::u16string put(std::string_view text) {
  std::array<char16_t, N> field;
  field.fill(u'#');
  putText(field, text);
  EXPECT_EQ(field.back(), u'\0');
  return std::u16string(field.data());
}

TEST(PutText, CopiesAndCutsSoTheLastUnitStaysZero) {
  EXPECT_EQ(put<5>("abcd"), u"abcd");
  EXPECT_EQ(put<5>("abcdef"), u"abcd");
  EXPECT_EQ(put<5>(""), u"");
  EXPECT_EQ(put<128>("Velto VPN — подключено: de-fra-1"), u"Velto VPN — подключено: de-fra-1");
  EXPECT_EQ(put<64>(std::string(200, 'x')), std::u16string(63, u'x'));
}

TEST(PutText, NeverSplitsASurrogatePair) {
  EXPECT_EQ(put<6>("ab😀c"), u"ab😀c");
  EXPECT_EQ(put<5>("abc😀"), u"abc");
}

TEST(PutText, BrokenBytesShowAsReplacement) {
  EXPECT_EQ(put<8>("a\xFF"
                   "b"),
            u"a\uFFFDb");
  EXPECT_EQ(put<8>("a\xD0"), u"a\uFFFD");        // cut short
  EXPECT_EQ(put<8>("\xC0\xAF"), u"\uFFFD");      // overlong
  EXPECT_EQ(put<8>("\xED\xA0\x80"), u"\uFFFD");  // a lone surrogate
}

TEST(PutText, EmptyFieldIsLeftAlone) { putText(std::span<char16_t>(), "abc"); }

}  // namespace
}  // namespace window
