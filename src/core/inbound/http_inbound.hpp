#pragma once

#include <atomic>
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
};

// Serves one client of an HTTP proxy entry point: requests one after another
// on the same connection, a CONNECT tunnel until either side ends.
asio::awaitable<void> serveClient(asio::ip::tcp::socket socket, const InboundContext& ctx);

}  // namespace core::http
