#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

// The profile file's content: the record's JSON sealed for the current user,
// as standard base64 on one line, nothing else.
namespace store {

base::Result<std::string> sealProfile(std::string_view json);
base::Result<std::string> openProfile(std::string_view fileText);

// Standard base64 with padding; refuses anything else (line ends included).
base::Result<std::string> decodeBase64(std::string_view text);

}  // namespace store
