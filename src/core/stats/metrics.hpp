#pragma once

#include <string>

#include "core/net/signal.hpp"
#include "core/net/stream.hpp"
#include "core/outbound/outbound.hpp"
#include "core/stats/counters.hpp"
#include "core/inbound/http_request.hpp"

namespace core::stats {

// The metrics facility under its outbound tag: the connection routing sends
// here is answered by the core itself, one HTTP request per connection.
// GET /debug/vars gives the counters as JSON; any other request gets 404.
class MetricsOutbound final : public Outbound {
 public:
  explicit MetricsOutbound(const Counters& counters) : counters_(counters) {}
  asio::awaitable<std::unique_ptr<Stream>> dial(const Target& target, ByteView first) override;

 private:
  const Counters& counters_;
};

// The answer to one request head.
std::string metricsResponse(const http::RequestHead& head, const Counters& counters);

}  // namespace core::stats
