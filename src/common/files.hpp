#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace files {

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> readAll(const std::filesystem::path& path);

// Writes a temporary file beside the target and renames it into place, so a
// crash leaves either the old file or the new one, never half of one.
bool replaceWhole(const std::filesystem::path& path, std::string_view data);

}  // namespace files
