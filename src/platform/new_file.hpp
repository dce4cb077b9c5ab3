#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

// Files of the service's data folder, created so that nobody can have
// prepared them: a new file never opens one that is already there, never
// follows a link, and carries its access list from its first byte.
namespace platform {

enum class FileAccess {
  // Windows: SYSTEM and Administrators full access, other users read only;
  // Linux: mode 0644.
  Shared,
  // Windows: SYSTEM and Administrators only; Linux: the owner only, 0600.
  Private,
};

enum class NewFile { Written, Exists, Failed };

// Creates `path`, which must not exist yet (a link in its place counts as
// existing), writes `data` and flushes it to disk. A failed write leaves no
// file behind.
NewFile writeNewFile(const std::filesystem::path& path, std::string_view data, FileAccess access);

// Makes the data folder the service's own before anything in it is used:
// Windows: owned by Administrators with a protected access list (SYSTEM and
// Administrators full control, other users read only); Linux: owned by the
// service's user, mode 0755. A link in the folder's place is removed, as is
// every entry inside that only somebody else could have put there (a link, a
// file with a second name, a file of another owner).
base::MaybeError secureDataFolder(const std::filesystem::path& folder);

}  // namespace platform
