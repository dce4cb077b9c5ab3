/*
 * Turns logical lengths into device pixels and replaces a DPI too low to believe.
 */
#include "window/geometry.hpp"

#include <algorithm>
#include <limits>

namespace window {

int usableDpi(int reported) { return reported < kLowestDpi ? kBaseDpi : reported; }

int scale(int value, int dpi) {
  // A length of 44 at 120 DPI gives 5280 / 96 = 55.
  const std::int64_t scaled = static_cast<std::int64_t>(value) * dpi / kBaseDpi;
  return static_cast<int>(
      std::clamp<std::int64_t>(scaled, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace window
