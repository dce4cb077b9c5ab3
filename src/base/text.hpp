#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// The string in double quotes with escapes, the way the program prints an
// argument it does not understand: printable characters stay as they are,
// control and invisible characters and broken UTF-8 bytes become escapes.
std::string quote(std::string_view s);

// Lower case by the Unicode simple case mapping, one character for one, so
// that "ЗАПУСК" and "Run" compare and print the way a person expects.
std::string toLower(std::string_view s);

// Lower case for the letters A-Z only, as protocol words and host names are
// compared: every other byte stays as it is.
std::string asciiLower(std::string_view s);

// Equal when lower-cased by asciiLower, as HTTP field names and tokens are.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Number of characters (code points) in UTF-8 text; a broken byte counts as one.
std::size_t charCount(std::string_view s);

// Pads with blanks on the right to the given width in characters; longer text
// is left as it is.
std::string padRight(std::string_view s, std::size_t width);

// Two-digit decimal, "07".
std::string twoDigits(int n);

// The words with the separator between them.
std::string join(const std::vector<std::string>& words, std::string_view separator);

// Without the blanks and tabs at either end, as lists in headers and
// configuration items are written.
std::string_view trimBlanks(std::string_view s);

// Without any white space at either end, line ends included, as a line
// another program printed or a text file holds.
std::string_view trimSpace(std::string_view s);

// Two lower-case hexadecimal digits a byte, as random names and digests are
// written.
std::string hex(std::span<const unsigned char> bytes);

// The value of one hexadecimal digit of either case, or -1 for any other
// character.
int hexValue(char c);

// Standard base64 with padding.
std::string base64(std::string_view data);

// File names are UTF-8 everywhere in the program; Windows needs them widened
// explicitly, so every path is made through here.
std::filesystem::path pathFromUtf8(std::string_view s);
std::string pathToUtf8(const std::filesystem::path& p);

}  // namespace text
