#include "core/tun/leftovers.hpp"

namespace core::tun {

// Windows keeps an adapter's addresses and routes on the adapter itself, so
// they go with it; there is nothing apart from it to collect.
base::MaybeError removeLeftovers() { return std::nullopt; }

}  // namespace core::tun
