/*
 * Registers the path of the running executable, and does nothing when that path cannot be found.
 */
#include "desktop/scheme.hpp"

#include "platform/scheme_registration.hpp"
#include "platform/system.hpp"

namespace desktop {

void registerScheme() {
  auto self = platform::selfPath();
  if (self) platform::registerUrlScheme(*self);
}

}  // namespace desktop
