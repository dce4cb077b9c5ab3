#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/routing/router.hpp"
#include "core/routing/sniff.hpp"
#include "core/target.hpp"

namespace core::routing {

// The outbound a TCP connection of an entry point takes, given what sniffing
// read from its first bytes.
inline const std::string& routeSniffed(const Router& router, std::string_view inboundTag, const Target& target,
                                       const sniff::Sniffed& sniffed) {
  std::optional<std::string_view> name;
  if (sniffed.outcome == sniff::Outcome::found) name = sniffed.name;
  return router.route({.inboundTag = inboundTag,
                       .network = Network::tcp,
                       .host = target.host,
                       .port = target.port,
                       .sniffedName = name,
                       .nameHidden = sniffed.encryptedHello});
}

}  // namespace core::routing
