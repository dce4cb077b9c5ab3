// A server's answer as the HTTP entry point relays it: the head, its framing,
// then the body followed through its length or its chunks. The body's end
// must not depend on how the reads cut the bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "core/inbound/http_response.hpp"
#include "pieces.hpp"

namespace {

// Bytes of `body` that belong to the body and whether it ended, or nullopt
// when the scanner refused the bytes.
std::optional<std::pair<std::size_t, bool>> scan(core::http::BodyFraming framing, std::string_view body, bool split) {
  core::http::BodyScanner scanner(framing);
  std::size_t taken = 0;
  auto parts = split ? fuzz::pieces(body) : std::vector<std::string_view>{body};
  for (std::string_view piece : parts) {
    if (scanner.done()) break;
    auto n = scanner.take(piece);
    if (!n) return std::nullopt;
    fuzz::check(*n <= piece.size(), "the body takes no more than it was given");
    fuzz::check(scanner.done() || *n == piece.size(), "an unfinished body takes every byte");
    taken += *n;
  }
  return std::pair{taken, scanner.done()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto length = core::http::responseHeadLength(text);
  if (!length || !*length) return 0;
  fuzz::check(**length <= text.size(), "the head lies inside the bytes");
  for (bool headRequest : {false, true}) {
    auto framing = core::http::readResponseFraming(text.substr(0, **length), headRequest);
    if (!framing) continue;
    // The head the client gets frames the body the same way.
    std::string client = core::http::clientResponseHead(text.substr(0, **length), *framing, true, false);
    auto clientLength = core::http::responseHeadLength(client);
    fuzz::check(clientLength && *clientLength && **clientLength == client.size(), "the client's head is one head");
    auto again = core::http::readResponseFraming(client, headRequest);
    fuzz::check(again && again->status == framing->status && again->untilClose == framing->untilClose &&
                    again->body.kind == framing->body.kind && again->body.length == framing->body.length,
                "the client's head frames the body the same way");
    if (framing->untilClose) continue;
    std::string_view body = text.substr(**length);
    auto whole = scan(framing->body, body, false);
    auto pieces = scan(framing->body, body, true);
    fuzz::check(whole.has_value() == pieces.has_value(), "the split of the reads does not change the outcome");
    fuzz::check(!whole || *whole == *pieces, "the split of the reads does not move the end of the body");
  }
  return 0;
}
