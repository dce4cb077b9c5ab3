#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "core/config/config.hpp"
#include "core/inbound/live_connections.hpp"
#include "core/outbound/outbound.hpp"
#include "core/routing/router.hpp"

namespace core::http {

// How much one entry point's clients may hold and for how long. The defaults
// serve real clients; tests shorten them.
struct InboundLimits {
  using Duration = std::chrono::steady_clock::duration;
  // Connections served at once. A client over the cap is answered 503 (when
  // its socket takes the answer at once) and closed at once, never queued:
  // waiting connections would hold descriptors all the same.
  std::size_t maxClients = 1024;
  // Before the first byte of a request, the first on a connection or the next
  // on a kept one.
  Duration requestIdle = std::chrono::seconds(300);
  // From the first byte of a request head to its end, however it trickles in.
  Duration headTime = std::chrono::seconds(30);
  // A request body and its answer: nothing moving either way for this long
  // ends the exchange. No total: an honest slow upload may take hours.
  Duration transferIdle = std::chrono::seconds(300);
  // Sniffing waits this long for a tunnel's first bytes.
  Duration sniffWait = std::chrono::milliseconds(200);
};

// What a connection of an HTTP entry point uses; owned by the instance.
struct InboundContext {
  const config::HttpInbound& settings;
  const routing::Router& router;
  const std::map<std::string, Outbound*>& outbounds;
  // nullptr where the statistics policy does not count that direction.
  std::atomic<std::uint64_t>* uplink;
  std::atomic<std::uint64_t>* downlink;
  const std::function<void(std::string_view)>& warn;
  LiveConnections& live;
  InboundLimits limits = {};
  // This entry point's connections being served now; only the entry point's
  // own tasks, all on the instance's thread, count them.
  mutable std::size_t clients = 0;
};

// Serves one client of an HTTP proxy entry point: requests one after another
// on the same connection, a CONNECT tunnel until either side ends.
asio::awaitable<void> serveClient(asio::ip::tcp::socket socket, const InboundContext& ctx);

}  // namespace core::http
