#pragma once

#include <string>

#include "base/error.hpp"

namespace desktop {

// Opens an address in the user's default browser without waiting for it.
// Only "https://" addresses are opened: the page asks for sites, never for
// files or programs.
base::MaybeError open(const std::string& url);

}  // namespace desktop
