#pragma once

#include <vector>

#include "base/error.hpp"
#include "core/tun/routes/policy_routes.hpp"

namespace core::tun {

// Runs each batch through `ip -batch`, in order; stops at the first failure
// unless `force`, which runs every line whatever fails.
base::MaybeError runIpBatches(const std::vector<routes::Batch>& batches, bool force);

// Whether the system has IPv6 at all.
bool systemHasIPv6();

}  // namespace core::tun
