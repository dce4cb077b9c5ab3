#pragma once

#include <chrono>

#include "core/net/stream.hpp"

namespace core {

struct RelayLimits {
  // Nothing moved either way for this long: both ends are closed.
  std::chrono::steady_clock::duration idle = std::chrono::seconds(300);
  // Once one direction has ended, the other may stay quiet only this long.
  std::chrono::steady_clock::duration halfIdle = std::chrono::seconds(5);
};

// Copies bytes both ways until both directions have ended or one fails; a
// direction that ends passes the end on where the layer allows it. Returns
// with both streams idle; the caller closes them.
asio::awaitable<void> relay(Stream& client, Stream& upstream, RelayLimits limits = {});

}  // namespace core
