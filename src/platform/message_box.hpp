#pragma once

#include <string_view>

namespace platform {

// Tells the user about an error the program cannot go on after. Windows: a
// modal message box with the error icon and no owner window, returning when
// it is closed; Linux: the text and a line feed on standard error.
void showError(std::string_view caption, std::string_view text);

}  // namespace platform
