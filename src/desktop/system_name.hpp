#pragma once

#include <string>

namespace desktop {

// The system's name and version for the problem report, "неизвестно" when
// the system does not say.
std::string systemName();

}  // namespace desktop
