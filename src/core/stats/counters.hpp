#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace core::stats {

// Bytes of one entry point since the instance started: uplink read from its
// clients, downlink written back to them.
struct Traffic {
  std::atomic<std::uint64_t> uplink{0};
  std::atomic<std::uint64_t> downlink{0};
};

// Counters of the entry points that the statistics policy counts; the set is
// fixed when the instance is made, so lookups need no lock.
class Counters {
 public:
  void add(const std::string& inboundTag) { inbound_.try_emplace(inboundTag, std::make_unique<Traffic>()); }
  Traffic* find(const std::string& inboundTag) const {
    auto it = inbound_.find(inboundTag);
    return it == inbound_.end() ? nullptr : it->second.get();
  }
  // {"stats":{"inbound":{TAG:{"downlink":N,"uplink":N}},"outbound":{},"user":{}}}
  std::string json() const;

 private:
  std::map<std::string, std::unique_ptr<Traffic>> inbound_;
};

}  // namespace core::stats
