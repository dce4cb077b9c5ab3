#pragma once

#include <chrono>

#include <boost/system/error_code.hpp>

#include "core/net/clock.hpp"
#include "core/net/stream.hpp"

namespace core {

struct RelayLimits {
  // Nothing moved either way for this long: both ends are closed.
  Clock::Duration idle = std::chrono::seconds(300);
  // Once the upstream has finished, the client's side may stay quiet only
  // this long. A client that finished is waiting for its answer, which may
  // take a while, so the idle limit stays for that case.
  Clock::Duration halfIdle = std::chrono::seconds(5);
};

// Copies bytes both ways until both directions have ended or one fails; a
// direction that ends passes the end on (finishWrite) where the layer allows
// it. Returns with both streams idle, and the first failure of either
// direction (none when both ended cleanly); the caller closes them.
asio::awaitable<boost::system::error_code> relay(Stream& client, Stream& upstream, RelayLimits limits = {},
                                                 Clock& clock = systemClock());

}  // namespace core
