#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "base/error.hpp"
#include "core/config/config.hpp"
#include "core/inbound/inbound.hpp"
#include "core/inbound/live_connections.hpp"
#include "core/net/dial.hpp"
#include "core/outbound/outbound.hpp"
#include "core/routing/router.hpp"
#include "core/stats/counters.hpp"
#include "core/tun/tun_entry.hpp"

// The makers of the protocols the loader reads (config/registry.hpp): one
// per settings alternative.
namespace core {

// What an instance gives the entry points and outbounds it makes; all of it
// lives as long as the instance.
struct Environment {
  asio::io_context& io;
  const config::Config& config;
  const routing::Router& router;
  const std::map<std::string, Outbound*>& outbounds;
  stats::Counters& counters;
  const std::function<void(std::string_view)>& warn;
  LiveConnections& live;
  DialOptions dial;
  tun::OpenAdapter openAdapter;
};

base::Result<std::unique_ptr<Outbound>> makeOutbound(const config::Outbound& settings, const Environment& env);
std::unique_ptr<Inbound> makeInbound(const config::Inbound& settings, const Environment& env);

}  // namespace core
