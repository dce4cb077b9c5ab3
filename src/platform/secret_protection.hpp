#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

// Sealing data so that only the current user of this computer can open it
// again. Windows: the system's data protection for the user. Linux, where the
// program is developed and tested: a stand-in with the same promise, AES-256-GCM
// under a random key of the user's own, kept in a file only the user can read.
namespace platform {

// Empty data is refused: the Windows calls refuse it, and an empty seal would
// tell nothing about whose it is.
base::Result<std::string> protectForUser(std::string_view data);
base::Result<std::string> unprotectForUser(std::string_view sealed);

}  // namespace platform
