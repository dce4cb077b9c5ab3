#include "corecfg/build.hpp"

#include "corecfg/endpoints.hpp"
#include "corecfg/outbounds.hpp"
#include "corecfg/sites.hpp"

namespace corecfg {
namespace {

using Json = nlohmann::ordered_json;

// Sniffing gives the routing the host names of HTTP requests and TLS greetings;
// routeOnly keeps the destination that the program asked for.
Json sniffing() { return {{"enabled", true}, {"destOverride", {"http", "tls"}}, {"routeOnly", true}}; }

Json proxyInbound(int proxyPort) {
  // No settings: the local proxy takes no credentials.
  Json in;
  in["tag"] = kInboundProxy;
  in["listen"] = "127.0.0.1";
  in["port"] = proxyPort;
  in["protocol"] = "http";
  in["sniffing"] = sniffing();
  return in;
}

Json tunInbound(std::string_view adapterName) {
  Json settings;
  settings["name"] = adapterName.empty() ? kAdapterDefaultName : adapterName;
  settings["desc"] = kAdapterDefaultName;
  settings["mtu"] = 1500;
  settings["gateway"] = {std::string(kAdapterIPv4) + "/30", std::string(kAdapterIPv6) + "/126"};
  settings["dns"] = {"1.1.1.1"};
  settings["autoSystemRoutingTable"] = {"0.0.0.0/0", "::/0"};
  settings["autoOutboundsInterface"] = "auto";
  Json in;
  in["tag"] = kInboundTun;
  in["protocol"] = "tun";
  in["settings"] = std::move(settings);
  in["sniffing"] = sniffing();
  return in;
}

Json checkInbound(int checkPort, std::string_view user, std::string_view pass) {
  Json in;
  in["tag"] = kInboundCheck;
  in["listen"] = "127.0.0.1";
  in["port"] = checkPort;
  in["protocol"] = "http";
  in["settings"] = {{"accounts", Json::array({{{"user", user}, {"pass", pass}}})}};
  return in;
}

Json rule(std::initializer_list<std::pair<const char*, Json>> members) {
  Json r;
  r["type"] = "field";
  for (const auto& [key, value] : members) r[key] = value;
  return r;
}

Json routingRules(const Mode& mode, const std::vector<std::string>& sites, bool dnsViaTunnel) {
  std::string_view entry = mode == kModeProxy ? kInboundProxy : kInboundTun;
  Json tags = {kInboundCheck, entry};

  Json rules = Json::array();
  // QUIC goes nowhere, so browsers fall back to TCP, which the tunnel carries well.
  rules.push_back(rule({{"network", "udp"}, {"port", "443"}, {"outboundTag", kOutboundBlock}}));
  // The service's own probes: counter requests to the core itself, everything
  // else through the tunnel whatever the mode, so a probe proves the tunnel.
  rules.push_back(rule({{"inboundTag", {kInboundCheck}},
                        {"domain", {"full:" + std::string(kMetricsHost)}},
                        {"outboundTag", kOutboundMetrics}}));
  rules.push_back(rule({{"inboundTag", {kInboundCheck}}, {"outboundTag", kOutboundProxy}}));
  if (dnsViaTunnel) rules.push_back(rule({{"inboundTag", tags}, {"port", "53"}, {"outboundTag", kOutboundProxy}}));

  if (mode != kModeSites) {
    rules.push_back(rule({{"inboundTag", tags}, {"outboundTag", kOutboundProxy}}));
    return rules;
  }
  SiteRules chosen = expandSites(sites);
  if (!chosen.domains.empty()) {
    rules.push_back(rule({{"inboundTag", tags}, {"domain", chosen.domains}, {"outboundTag", kOutboundProxy}}));
  }
  if (!chosen.ranges.empty()) {
    rules.push_back(rule({{"inboundTag", tags}, {"ip", chosen.ranges}, {"outboundTag", kOutboundProxy}}));
  }
  rules.push_back(rule({{"inboundTag", tags}, {"outboundTag", kOutboundDirect}}));
  return rules;
}

}  // namespace

base::Result<std::string> Build(const Map& node, const Map& profile, std::string_view uuid, const Mode& mode,
                                int checkPort, std::string_view checkUser, std::string_view checkPass, int proxyPort,
                                bool mux, const std::vector<std::string>& sites, std::string_view adapterName,
                                bool dnsViaTunnel) {
  auto outs = outbounds(node, profile, uuid, mux);
  if (!outs) return outs.error();

  Json inbounds = Json::array();
  inbounds.push_back(mode == kModeProxy ? proxyInbound(proxyPort) : tunInbound(adapterName));
  inbounds.push_back(checkInbound(checkPort, checkUser, checkPass));

  Json doc;
  doc["log"] = {{"loglevel", "warning"}, {"access", "none"}};
  doc["inbounds"] = std::move(inbounds);
  doc["outbounds"] = std::move(*outs);
  doc["dns"] = {{"servers", {"1.1.1.1", "8.8.8.8"}}};
  doc["routing"] = {{"domainStrategy", "AsIs"}, {"rules", routingRules(mode, sites, dnsViaTunnel)}};
  doc["stats"] = Json::object();
  doc["policy"] = {{"system", {{"statsInboundUplink", true}, {"statsInboundDownlink", true}}}};
  doc["metrics"] = {{"tag", kOutboundMetrics}};

  try {
    return doc.dump();
  } catch (const nlohmann::json::exception&) {
    // The only thing the encoder refuses is text that is not UTF-8.
    return base::Error("строка не в кодировке UTF-8");
  }
}

}  // namespace corecfg
