// Mux.Cool frames from the server. The stream is decoded once whole and once
// in pieces, which must give the same frames; every frame must then encode
// again and decode to itself, so what we read is what we would have sent.
// Even session ids carry UDP, odd ones TCP; decoded again with every session
// on TCP, no Keep may come out with an address.
#include "core/transport/mux_frame.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "pieces.hpp"

namespace {

using core::mux::Frame;
using core::mux::FrameDecoder;

bool evenIsUdp(std::uint16_t id) { return id % 2 == 0; }

struct Decoded {
  std::vector<Frame> frames;
  std::optional<std::string> error;
};

void drain(FrameDecoder& decoder, Decoded& out) {
  while (!out.error) {
    auto next = decoder.next();
    if (!next) {
      out.error = next.error().text();
      return;
    }
    if (!*next) return;
    out.frames.push_back(std::move(**next));
  }
}

void checkRoundTrip(const Frame& frame) {
  core::Bytes encoded;
  fuzz::check(!core::mux::appendFrame(encoded, frame), "a decoded frame encodes");
  FrameDecoder decoder(evenIsUdp);
  decoder.feed(encoded);
  auto again = decoder.next();
  fuzz::check(again.ok() && again->has_value(), "an encoded frame decodes");
  fuzz::check(**again == frame, "an encoded frame decodes to itself");
  auto after = decoder.next();
  fuzz::check(after.ok() && !after->has_value(), "an encoded frame is one frame");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  FrameDecoder whole(evenIsUdp);
  Decoded once;
  whole.feed(fuzz::bytes(text));
  drain(whole, once);

  FrameDecoder split(evenIsUdp);
  Decoded inPieces;
  for (std::string_view piece : fuzz::pieces(text)) {
    split.feed(fuzz::bytes(piece));
    drain(split, inPieces);
  }
  fuzz::check(once.frames == inPieces.frames, "the split of the reads does not change the frames");
  fuzz::check(once.error == inPieces.error, "the split of the reads does not change the error");

  for (const Frame& frame : once.frames) checkRoundTrip(frame);

  FrameDecoder allTcp;
  Decoded tcp;
  allTcp.feed(fuzz::bytes(text));
  drain(allTcp, tcp);
  for (const Frame& frame : tcp.frames) {
    fuzz::check(frame.status != core::mux::Status::Keep || !frame.destination, "a TCP Keep carries no address");
  }
  return 0;
}
