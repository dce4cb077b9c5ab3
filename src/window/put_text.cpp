/*
 * Decodes UTF-8 one code point at a time and writes each as one or two UTF-16 units, stopping at
 * the first that does not fit whole. takeCodePoint shortens the view by at least one byte per
 * call, which is what ends putText's loop.
 */
#include "window/put_text.hpp"

#include <algorithm>
#include <cstdint>

namespace window {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One code point from the front of `text`, which it consumes; a broken
// sequence consumes one byte and gives U+FFFD.
char32_t takeCodePoint(std::string_view& text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  // Needs a non-empty view; putText's loop condition ensures it.
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    text.remove_prefix(1);
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    // smallest is the lowest value that needs this length: C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    length = 2, cp = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, smallest = 0x10000;
  }
  if (length == 0 || text.size() < length) {
    text.remove_prefix(1);
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      // The byte that broke the sequence is read again as a lead: E2 41 42 gives U+FFFD, A, B.
      text.remove_prefix(1);
      return kReplacement;
    }
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  text.remove_prefix(length);
  if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

}  // namespace

void putText(std::span<char16_t> field, std::string_view text) {
  std::fill(field.begin(), field.end(), u'\0');
  if (field.empty()) return;
  const std::size_t room = field.size() - 1;
  std::size_t at = 0;
  while (!text.empty()) {
    const char32_t cp = takeCodePoint(text);
    if (cp >= 0x10000) {
      if (at + 2 > room) break;
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      field[at++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      field[at++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      if (at + 1 > room) break;
      field[at++] = static_cast<char16_t>(cp);
    }
  }
}

}  // namespace window
