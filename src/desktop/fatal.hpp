#pragma once

#include <string_view>

namespace desktop {

// Tells the user why the program cannot start (a message box on Windows,
// standard error on Linux) and returns once they have read it.
void fatal(std::string_view text);

}  // namespace desktop
