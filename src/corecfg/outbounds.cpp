#include "corecfg/outbounds.hpp"

namespace corecfg {
namespace {

using Json = nlohmann::ordered_json;

Json streamSettings(const Profile& p) {
  Json s;
  s["network"] = p.transport;
  s["security"] = p.security;
  // Keep-alive well inside the idle timeouts of home routers and carrier NAT,
  // so a quiet tunnel is not cut behind our back.
  s["sockopt"] = {{"tcpKeepAliveIdle", 30}, {"tcpKeepAliveInterval", 15}};
  // Written for every security value: the core takes what it needs from it.
  s["tlsSettings"] = {{"serverName", p.serverName}, {"alpn", p.alpn}, {"fingerprint", p.fingerprint}};
  if (p.transport == kTransportWS) {
    s["wsSettings"] = {{"path", p.path}, {"host", p.host}};
  } else if (p.transport == kTransportXHTTP) {
    s["xhttpSettings"] = {{"path", p.path}, {"host", p.host}, {"mode", p.mode}};
  }
  return s;
}

}  // namespace

base::Result<Json> outbounds(const Map& node, const Map& profile, std::string_view uuid, bool mux) {
  auto port = readPort(node);
  if (!port) return port.error();
  Profile p = readProfile(node, profile);

  Json user = {{"id", uuid}, {"encryption", "none"}};
  Json server = {{"address", serverAddress(node)}, {"port", *port}, {"users", Json::array({user})}};
  Json proxy;
  proxy["tag"] = kOutboundProxy;
  proxy["protocol"] = "vless";
  proxy["settings"] = {{"vnext", Json::array({server})}};
  proxy["streamSettings"] = streamSettings(p);
  // xhttp multiplexes on its own; a mux layer on top of it only gets in the way.
  if (mux && p.transport != kTransportXHTTP) {
    proxy["mux"] = {{"enabled", true}, {"concurrency", 8}, {"xudpConcurrency", 16}, {"xudpProxyUDP443", "reject"}};
  }

  Json direct = {{"tag", kOutboundDirect}, {"protocol", "freedom"}};
  Json block = {{"tag", kOutboundBlock}, {"protocol", "blackhole"}};
  return Json::array({proxy, direct, block});
}

}  // namespace corecfg
