#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/inbound/http_proxy.hpp"

// What the entry point needs to know about a server's answer to relay it and
// keep the client's connection for the next request: where the head ends and
// how the body after it ends.
namespace core::http {

// Length of the head including its empty line, nullopt while incomplete; a
// head above kMaxHeadSize is refused.
base::Result<std::optional<std::size_t>> responseHeadLength(std::string_view bytes);

struct ResponseFraming {
  int status = 0;
  bool interim = false;     // 1xx: another head follows
  bool untilClose = false;  // the body ends when the server closes
  BodyFraming body;         // when not untilClose
  bool closes = false;      // the server ends the connection after it
};

// Reads the status line and the fields that frame the body. A HEAD request,
// 1xx, 204 and 304 answers have no body.
base::Result<ResponseFraming> readResponseFraming(std::string_view head, bool headRequest);

// The server's head as the client gets it. Fields that concern only the
// server's connection to this proxy (Connection, Keep-Alive and the other
// hop-by-hop fields, and those Connection names) are removed; a final answer
// then says what happens to the client's own connection: "Connection: close"
// when it ends after this answer, "Connection: keep-alive" when an HTTP/1.0
// client may send another request. A 101 answer passes unchanged, since its
// Upgrade and Connection fields are the switch itself.
std::string clientResponseHead(std::string_view head, const ResponseFraming& framing, bool clientStays,
                               bool http10Client);

// Follows a body of known framing through the bytes as they come, without
// keeping them: says how many of them belong to the body and when it is over.
// Chunked bodies are followed through their size lines and trailer section.
class BodyScanner {
 public:
  explicit BodyScanner(BodyFraming framing);

  // How many leading bytes of `bytes` belong to the body. With `content`, the
  // body's own bytes (chunk data without its framing) are appended to it.
  base::Result<std::size_t> take(std::string_view bytes, std::string* content = nullptr);
  bool done() const { return stage_ == Stage::done; }

 private:
  enum class Stage {
    length,
    size,
    sizeExt,
    sizeLF,
    data,
    dataCR,
    dataLF,
    trailerStart,
    trailerLine,
    trailerLF,
    lastLF,
    done
  };
  Stage stage_;
  std::uint64_t left_ = 0;
  int sizeDigits_ = 0;
};

}  // namespace core::http
