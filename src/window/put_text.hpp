#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Texts for the fixed UTF-16 fields of the notification icon's record (tip,
// balloon title and text).
namespace window {

// Zeroes the field, then copies the UTF-8 text into it as UTF-16. Text that
// does not fit is cut so that the field's last unit stays zero, and never
// between the two halves of a surrogate pair. Broken UTF-8 bytes show as
// U+FFFD. An empty field is left alone.
void putText(std::span<char16_t> field, std::string_view text);

}  // namespace window
