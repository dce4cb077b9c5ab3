#pragma once

#include <optional>
#include <string>

// Desktop entries (the .desktop files Linux sessions read for start at login
// and for URL handlers): the text rules, apart from writing the files.
namespace platform {

// One argument of an Exec line: in double quotes, where a quote, a backquote,
// a dollar sign and a backslash take a backslash before them. The whole value
// then goes through the general string escapes, which double every backslash
// again, and a literal percent sign is written twice so it is no field code.
// nullopt for text an entry cannot carry (line breaks and other control
// characters).
std::optional<std::string> desktopExecArgument(const std::string& arg);

}  // namespace platform
