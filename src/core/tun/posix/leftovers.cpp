/*
 * Runs the removal batches with force, so rules that are already gone cause no error.
 */
#include "core/tun/leftovers.hpp"

#include "core/tun/posix/ip_tool.hpp"

namespace core::tun {

base::MaybeError removeLeftovers() {
  if (auto err = runIpBatches(routes::removalBatches(systemHasIPv6()), true))
    return err->wrap("не убрал маршруты адаптера");
  return std::nullopt;
}

}  // namespace core::tun
