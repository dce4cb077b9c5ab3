#include "bridge/config_doc.hpp"

#include <algorithm>
#include <limits>

#include "common/json_parse.hpp"

namespace bridge::doc {

std::string text(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::optional<Json> parseObject(std::string_view text) {
  Json j = jsonf::parse(text, false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

std::optional<std::string> encode(const Json& config) {
  try {
    return config.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> accountEmail(const Json& config) {
  auto it = config.find("account");
  if (it == config.end() || !it->is_object()) return std::nullopt;
  auto guest = it->find("guest");
  if (guest != it->end() && guest->is_boolean() && guest->get<bool>()) return std::string();
  return text(*it, "email");
}

pinger::Hosts nodeHosts(const Json& config, std::size_t cap) {
  pinger::Hosts hosts;
  auto nodes = config.find("nodes");
  if (nodes == config.end() || !nodes->is_array()) return hosts;
  for (const Json& node : *nodes) {
    std::string code = text(node, "code");
    std::string host = text(node, "host");
    if (code.empty() || host.empty()) continue;
    if (hosts.size() >= cap && !hosts.contains(code)) continue;
    hosts[code] = host;
  }
  return hosts;
}

std::optional<Assignment> assignment(const Json& config) {
  std::string assigned = text(config, "assigned");
  auto credentials = config.find("credentials");
  std::string uuid = credentials == config.end() ? std::string() : text(*credentials, "uuid");
  auto nodes = config.find("nodes");
  if (assigned.empty() || uuid.empty() || nodes == config.end() || !nodes->is_array()) return std::nullopt;
  for (const Json& node : *nodes) {
    if (text(node, "code") == assigned) return Assignment{node, uuid};
  }
  return std::nullopt;
}

Json pingsJson(const store::PingMap& pings) {
  Json j = Json::object();
  for (const auto& [code, ms] : pings) j[code] = ms;
  return j;
}

api::Pings apiPings(const store::PingMap& pings) {
  api::Pings out;
  for (const auto& [code, ms] : pings) {
    out[code] = static_cast<int>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<int>::max()));
  }
  return out;
}

}  // namespace bridge::doc
