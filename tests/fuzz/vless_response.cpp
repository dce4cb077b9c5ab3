// The VLESS response header at the front of the server's downlink, read once
// whole and once in pieces: the header must end at the same byte either way.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "core/outbound/vless_header.hpp"
#include "pieces.hpp"

namespace {

// The tally of a read so far. headerBytes adds up over the pieces, while failed and done come from
// the latest one.
struct Outcome {
  bool failed = false;
  bool done = false;
  std::size_t headerBytes = 0;
};

// Feeds one piece and adds what it consumed to the count in soFar. Pieces behind the header are
// fed too, and there the reader must consume nothing and stay done, or the totals would differ
// from the whole read.
Outcome read(core::vless::ResponseReader& reader, std::string_view piece, Outcome soFar) {
  auto progress = reader.feed(fuzz::bytes(piece));
  if (!progress) return {.failed = true, .headerBytes = soFar.headerBytes};
  fuzz::check(progress->consumed <= piece.size(), "the header takes no more than it was given");
  // The rest of a piece is not fed again, so a byte left behind here would be lost.
  fuzz::check(progress->done || progress->consumed == piece.size(), "an unfinished header takes every byte");
  return {.done = progress->done, .headerBytes = soFar.headerBytes + progress->consumed};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  core::vless::ResponseReader whole;
  Outcome once = read(whole, text, {});

  core::vless::ResponseReader split;
  Outcome inPieces;
  for (std::string_view piece : fuzz::pieces(text)) {
    if (inPieces.failed) break;
    inPieces = read(split, piece, inPieces);
  }
  fuzz::check(once.failed == inPieces.failed && once.done == inPieces.done,
              "the split of the reads does not change the outcome");
  // After a failure the counts may differ: a split read may have counted a first piece before
  // failing in the second, while the whole read counted nothing.
  fuzz::check(once.failed || once.headerBytes == inPieces.headerBytes,
              "the split of the reads does not move the end of the header");
  return 0;
}
