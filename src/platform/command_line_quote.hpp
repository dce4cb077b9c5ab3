#pragma once

#include <string>
#include <string_view>
#include <vector>

// Windows hands a program one command-line text, which the program splits
// back into arguments by the rules of the C runtime (the same as
// CommandLineToArgvW). These build that text so that every argument arrives
// exactly as given. Plain code, so that the rules are tested everywhere.
namespace platform {

// The argument as it is when it needs no quotes; otherwise in double quotes,
// with quotes escaped and backslashes doubled wherever they come before a quote.
std::string quoteArgument(std::string_view arg);

// The words quoted one by one and joined with single blanks, program first.
std::string joinCommandLine(const std::vector<std::string>& words);

}  // namespace platform
