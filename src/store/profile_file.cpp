/*
 * Turns the record's JSON into the profile file's text and back. Sealing protects the JSON for the
 * current user and then encodes the result as base64; opening undoes the two steps in the opposite
 * order, and the first step that fails ends the call with an error. Text that is not exact base64
 * is refused before the platform is asked to unseal it.
 */
#include "store/profile_file.hpp"

#include <array>
#include <cstdint>

#include "base/text.hpp"
#include "platform/secret_protection.hpp"

namespace store {
namespace {

constexpr const char* kNotBase64 = "профиль повреждён: не base64";

constexpr std::array<signed char, 256> decodeTable() {
  std::array<signed char, 256> t{};
  // Zero is the value of 'A', so bytes outside the alphabet need -1 to be told apart from it.
  t.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return t;
}

}  // namespace

base::Result<std::string> decodeBase64(std::string_view text) {
  static constexpr auto kTable = decodeTable();
  if (text.size() % 4 != 0) return base::Error(kNotBase64);
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::size_t digits = last ? 4 - pad : 4;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // Padding counts as zero bits only at the end of the last group; an '=' anywhere else meets
      // -1 in the table. "TQ==" has two digits, 19 and 16, which give the group 0x4D0000 and the
      // single byte "M".
      int v = k < digits ? kTable[static_cast<unsigned char>(text[i + k])] : 0;
      if (v < 0) return base::Error(kNotBase64);
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    // Bits below the last whole byte must be zero, so that every byte string
    // has exactly one spelling.
    if ((digits == 3 && (group & 0xFF) != 0) || (digits == 2 && (group & 0xFFFF) != 0)) return base::Error(kNotBase64);
    out += static_cast<char>(group >> 16);
    if (digits > 2) out += static_cast<char>(group >> 8 & 0xFF);
    if (digits > 3) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

base::Result<std::string> sealProfile(std::string_view json) {
  auto sealed = platform::protectForUser(json);
  if (!sealed) return sealed.error();
  return text::base64(*sealed);
}

base::Result<std::string> openProfile(std::string_view fileText) {
  auto sealed = decodeBase64(fileText);
  if (!sealed) return sealed.error();
  auto json = platform::unprotectForUser(*sealed);
  if (!json) return json.error().wrap("профиль не открывается");
  return json;
}

}  // namespace store
