#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

// The backends of protectForUser and unprotectForUser; they are only ever
// handed data that is not empty.
namespace platform {

base::Result<std::string> sealForUser(std::string_view data);
base::Result<std::string> openForUser(std::string_view sealed);

}  // namespace platform
