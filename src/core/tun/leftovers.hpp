#pragma once

#include "base/error.hpp"

namespace core::tun {

// Takes away the routes and rules an adapter of an earlier run left behind
// when its process was killed before it could close the adapter. Harmless
// when there are none; the service calls it when it starts, and every
// openAdapter does before it sets anything up.
base::MaybeError removeLeftovers();

}  // namespace core::tun
