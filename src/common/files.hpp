#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/new_file.hpp"

namespace files {

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> readAll(const std::filesystem::path& path);

// A fresh name beside `path` for a temporary file: `path` + "." + 16 random
// hex digits + ".tmp"; nullopt when the system has no random numbers.
std::optional<std::filesystem::path> tempNameFor(const std::filesystem::path& path);

// Writes a temporary file beside the target and renames it into place, so a
// crash leaves either the old file or the new one, never half of one. The
// temporary file has a name of its own for every write, so that two writers
// never share one, and is created afresh with its access list from the first
// byte, so that nothing prepared in its place is ever written into.
bool replaceWhole(const std::filesystem::path& path, std::string_view data,
                  platform::FileAccess access = platform::FileAccess::Shared);

}  // namespace files
