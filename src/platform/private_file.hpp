#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Writes a file that holds a secret: a temporary file created readable by the
// system and administrators only (Windows: SYSTEM and Administrators, full
// access, nothing inherited; Linux: the owner, mode 0600) is filled and then
// renamed into place, so the secret is never readable by others, not even for
// a moment, and a crash never leaves half a file.
bool writePrivateFile(const std::filesystem::path& path, std::string_view data);

}  // namespace platform
