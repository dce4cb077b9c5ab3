#pragma once

#include <string_view>

#include "base/error.hpp"
#include "core/config/config.hpp"

namespace core::config {

// Loads a configuration from its text; "json" is the only format. A document
// that asks for something this core cannot do is refused with an error that
// names the member, rather than half-run.
base::Result<Config> Load(std::string_view text, std::string_view format);

}  // namespace core::config
