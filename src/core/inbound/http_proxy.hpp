#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "core/inbound/http_request.hpp"
#include "core/target.hpp"

namespace core::http {

using core::Target;

// How the request body that follows the head ends. The relay forwards the
// body bytes as they are, chunked ones included, and knows from this where
// the next request starts: `chunked` means reading the chunk sizes up to the
// last chunk and its trailer section.
struct BodyFraming {
  enum class Kind { none, length, chunked };
  Kind kind = Kind::none;
  std::uint64_t length = 0;
};

// What the entry point does with one request.
struct ProxyRequest {
  bool tunnel = false;  // CONNECT: answer 200, then relay bytes both ways
  Target target;
  // Not for a tunnel: the head to send upstream, in origin form, with Host set
  // from the URL and hop-by-hop fields removed, ending in its empty line.
  std::string upstreamHead;
  BodyFraming body;
  // The client's connection stays open for another request after this one.
  bool keepAlive = false;
};

// Lower-case names of the fields a proxy removes from a message before passing
// it on, since they concern only one connection: the fixed hop-by-hop fields
// and the ones `connectionItems` (the items of the Connection fields) name,
// less those that frame the body or name the host.
std::unordered_set<std::string> hopByHopNames(const std::vector<std::string_view>& connectionItems);

// Reads the proxy request from a complete head. An error means the answer 400.
// CONNECT takes host and port from its target (port 80 when it has none);
// an absolute URL gives them (port 80 for http, 443 for https), its host
// replacing any Host field; a request in origin form uses its one Host field.
base::Result<ProxyRequest> readProxyRequest(const RequestHead& head);

}  // namespace core::http
