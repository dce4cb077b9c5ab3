#include "core/stats/counters.hpp"

#include <nlohmann/json.hpp>

namespace core::stats {

std::string Counters::json() const {
  nlohmann::json inbound = nlohmann::json::object();
  for (const auto& [tag, t] : inbound_)
    inbound[tag] = {{"downlink", t->downlink.load()}, {"uplink", t->uplink.load()}};
  nlohmann::json doc = {
      {"stats", {{"inbound", inbound}, {"outbound", nlohmann::json::object()}, {"user", nlohmann::json::object()}}}};
  return doc.dump();
}

}  // namespace core::stats
