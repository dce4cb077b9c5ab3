// What a WebSocket server sends the client: the answer to the upgrade, then
// frames. The frames are read once whole and once in pieces; data split
// differently must still add up to the same bytes between the same control
// frames. Input without a complete head goes to the frame reader as a whole,
// so frames need no head in front to be explored.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "core/transport/ws_frame.hpp"
#include "pieces.hpp"

namespace {

// The key of the upgrade request the seeds answer.
constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";

// Data events copied out of the fed bytes and merged, since only their
// concatenation between control frames means anything.
struct Event {
  core::ws::Event::Kind kind;
  core::Bytes bytes;
  std::optional<std::uint16_t> closeCode;

  friend bool operator==(const Event&, const Event&) = default;
};

struct Decoded {
  std::vector<Event> events;
  std::optional<std::string> error;
};

void feed(core::ws::FrameDecoder& decoder, std::string_view piece, Decoded& out) {
  std::vector<core::ws::Event> events;
  auto err = decoder.feed(fuzz::bytes(piece), events);
  for (const auto& e : events) {
    if (e.kind == core::ws::Event::Kind::Data) {
      fuzz::check(!e.data.empty(), "a data event carries bytes");
      fuzz::check(e.data.data() >= fuzz::bytes(piece).data() &&
                      e.data.data() + e.data.size() <= fuzz::bytes(piece).data() + piece.size(),
                  "data points into the bytes just fed");
      if (out.events.empty() || out.events.back().kind != core::ws::Event::Kind::Data)
        out.events.push_back({core::ws::Event::Kind::Data, {}, {}});
      out.events.back().bytes.insert(out.events.back().bytes.end(), e.data.begin(), e.data.end());
    } else {
      fuzz::check(e.control.size() <= 125, "a control payload has at most 125 bytes");
      out.events.push_back({e.kind, e.control, e.closeCode});
    }
  }
  if (err) out.error = err->text();
}

void checkFrames(std::string_view frames) {
  core::ws::FrameDecoder whole;
  Decoded once;
  feed(whole, frames, once);

  core::ws::FrameDecoder split;
  Decoded inPieces;
  for (std::string_view piece : fuzz::pieces(frames)) {
    if (inPieces.error) break;
    feed(split, piece, inPieces);
  }
  fuzz::check(once.events == inPieces.events, "the split of the reads does not change the messages");
  fuzz::check(once.error == inPieces.error, "the split of the reads does not change the error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto length = core::ws::responseHeadLength(fuzz::bytes(text));
  for (std::string_view piece : fuzz::pieces(text)) {
    // A prefix of the answer may only be undecided or agree with the whole.
    std::string_view prefix = text.substr(0, piece.data() - text.data());
    auto early = core::ws::responseHeadLength(fuzz::bytes(prefix));
    if (!early) {
      fuzz::check(!length, "a head refused early stays refused");
    } else if (*early) {
      fuzz::check(length && *length == *early, "a head found early ends at the same byte");
    }
  }
  if (!length || !*length) {
    checkFrames(text);
    return 0;
  }
  fuzz::check(**length <= text.size(), "the head lies within the bytes read");
  std::string_view head = text.substr(0, **length);
  core::ws::checkUpgradeResponse(head, kKey);
  checkFrames(text.substr(**length));
  return 0;
}
