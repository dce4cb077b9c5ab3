#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/inbound/proxy_auth.hpp"
#include "core/outbound/vless_header.hpp"
#include "core/routing/rule.hpp"

// The core's configuration as the instance uses it, read from the document
// the service builds. Only what this core can do is representable here.
namespace core::config {

using Account = http::Account;

struct Sniffing {
  bool enabled = false;
  bool http = false;  // destOverride "http"
  bool tls = false;   // destOverride "tls"
  bool routeOnly = false;
};

// An HTTP proxy entry point.
struct HttpInbound {
  std::string tag;
  std::string listen;  // an address literal
  std::uint16_t port = 0;
  std::vector<Account> accounts;  // empty: no credentials asked
  Sniffing sniffing;
};

// The virtual adapter entry point: the system routes the listed prefixes
// into an adapter of its own, and the core's TCP/IP stack takes every
// connection and datagram that arrives there.
struct TunInbound {
  std::string tag;
  std::string name;
  std::string desc;
  int mtu = 1500;
  std::vector<std::string> gateway;  // prefixes given to the adapter
  std::vector<std::string> dns;      // addresses
  std::vector<std::string> autoSystemRoutingTable;
  // "auto": the core's own sockets leave through the physical interface.
  bool autoOutboundsInterface = false;
  Sniffing sniffing;
};

struct Tls {
  std::string serverName;  // empty: the server address
  std::vector<std::string> alpn;
  std::string fingerprint;
};

struct WebSocket {
  std::string path;
  std::string host;
};

// TCP keep-alive of the outbound socket in seconds; 0 leaves the system's value.
struct KeepAlive {
  int idle = 0;
  int interval = 0;
};

struct Stream {
  std::optional<WebSocket> ws;  // none: plain TCP
  std::optional<Tls> tls;       // none: no security layer
  KeepAlive keepAlive;
};

struct Mux {
  bool enabled = false;
  int concurrency = 8;
  // Kept for UDP over mux, which arrives with the TUN entry point.
  int xudpConcurrency = 0;
  std::string xudpProxyUDP443;
};

struct Vless {
  std::string address;
  std::uint16_t port = 0;
  vless::UserId id{};
  Stream stream;
  Mux mux;
};

struct Freedom {};
struct Blackhole {};

// The settings of each protocol the core speaks, one alternative per row of
// the protocol table (registry.hpp); the instance makes the entry point or
// outbound by the alternative.
using InboundSettings = std::variant<HttpInbound, TunInbound>;
using OutboundSettings = std::variant<Vless, Freedom, Blackhole>;

struct Inbound {
  std::string tag;
  std::string protocol;
  InboundSettings settings;
};

struct Outbound {
  std::string tag;
  std::string protocol;
  OutboundSettings settings;
};

struct Config {
  std::vector<Inbound> inbounds;
  std::vector<Outbound> outbounds;  // the first one takes what no rule takes
  std::vector<routing::Rule> rules;
  bool stats = false;
  bool statsInboundUplink = false;
  bool statsInboundDownlink = false;
  std::optional<std::string> metricsTag;
  // Kept as written; the adapter's DNS address is routed like any other
  // destination, so the entry points do not read it.
  nlohmann::json dns;
};

}  // namespace core::config
