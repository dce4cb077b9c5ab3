// The head of a request to the HTTP proxy entry point, as any local program
// (or, with a listen address beyond loopback, anyone) may send it. The same
// bytes are read once whole and once in pieces: the reader must not care
// how the client split its writes. A request that passes is then forwarded,
// so its upstream head must read back as the same request.
#include "core/inbound/http_request.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "core/inbound/http_proxy.hpp"
#include "core/inbound/proxy_auth.hpp"
#include "pieces.hpp"

namespace {

using core::http::RequestReader;

bool sameHead(const core::http::RequestHead& a, const core::http::RequestHead& b) {
  if (a.method != b.method || a.target != b.target || a.version != b.version) return false;
  const auto& x = a.headers.all();
  const auto& y = b.headers.all();
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].name != y[i].name || x[i].value != y[i].value) return false;
  }
  return true;
}

// Feeds the pieces until the reader stops taking bytes; returns how many it was given.
std::size_t readInPieces(RequestReader& reader, std::string_view data) {
  std::size_t given = 0;
  for (std::string_view piece : fuzz::pieces(data)) {
    if (reader.feed(piece) != RequestReader::Status::needMore) return given + piece.size();
    given += piece.size();
  }
  return given;
}

// The upstream server reads the forwarded head on its own: it must find one
// complete head with nothing after it, one Host, and the same body framing,
// or the two ends would disagree about where the next request starts.
void checkUpstream(const core::http::RequestHead& head, const core::http::ProxyRequest& request) {
  RequestReader upstream;
  fuzz::check(upstream.feed(request.upstreamHead) == RequestReader::Status::complete,
              "the upstream head reads as a complete head");
  fuzz::check(upstream.rest().empty(), "the upstream head is one head and nothing more");
  fuzz::check(upstream.head().method == head.method && upstream.head().version == head.version,
              "the upstream head keeps method and version");
  fuzz::check(upstream.head().headers.count("Host") == 1, "the upstream head has one Host");
  for (const char* hop : {"Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authorization", "TE", "Upgrade"})
    fuzz::check(upstream.head().headers.count(hop) == 0, "the upstream head carries no hop-by-hop field");
  if (upstream.head().target.front() != '/') return;  // "OPTIONS *"
  auto again = core::http::readProxyRequest(upstream.head());
  fuzz::check(again.ok(), "the upstream head is a valid proxy request in origin form");
  fuzz::check(again->target.host == request.target.host, "the upstream head names the same host");
  fuzz::check(again->body.kind == request.body.kind && again->body.length == request.body.length,
              "the upstream head frames the body the same way");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  RequestReader whole;
  RequestReader split;
  auto status = whole.feed(text);
  std::size_t given = readInPieces(split, text);
  fuzz::check(split.feed({}) == status, "the split of the reads does not change the outcome");
  if (status == RequestReader::Status::failed) {
    fuzz::check(whole.error().text() == split.error().text() && whole.tooLarge() == split.tooLarge(),
                "the split of the reads does not change the error");
    return 0;
  }
  if (status != RequestReader::Status::complete) return 0;
  fuzz::check(sameHead(whole.head(), split.head()), "the split of the reads does not change the head");
  // Bytes after the piece that completed the head were never given to the reader.
  std::size_t headEnd = text.size() - whole.rest().size();
  fuzz::check(split.rest() == text.substr(headEnd, given - headEnd),
              "the split of the reads does not change what follows the head");

  const auto& head = whole.head();
  fuzz::check(core::http::authorized(head.headers, {}), "no accounts let every request through");
  bool allowed = core::http::authorized(head.headers, {{"user", "pass"}, {"", ""}});
  fuzz::check(!allowed || head.headers.find("Proxy-Authorization") != nullptr, "credentials come from their field");

  auto request = core::http::readProxyRequest(head);
  if (!request) return 0;
  if (request->tunnel) {
    fuzz::check(!request->target.host.empty() && request->target.port != 0, "a tunnel has a destination");
    return 0;
  }
  checkUpstream(head, *request);
  return 0;
}
