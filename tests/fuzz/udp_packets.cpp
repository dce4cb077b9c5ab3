// The downlink of UDP over VLESS, read once whole and once in pieces: the
// datagrams and the verdict must not depend on the split, and no datagram is
// empty or larger than the framing allows.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "core/outbound/udp_packets.hpp"
#include "pieces.hpp"

namespace {

struct Read {
  std::vector<core::Bytes> packets;
  bool failed = false;
};

void drain(core::vless::UdpPacketReader& reader, Read& out) {
  while (!out.failed) {
    auto next = reader.next();
    if (!next) {
      out.failed = true;
      return;
    }
    if (!*next) return;
    fuzz::check(core::vless::fitsUdpPacket((*next)->size()), "a datagram fits the framing");
    out.packets.push_back(std::move(**next));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  core::vless::UdpPacketReader whole;
  Read once;
  whole.feed(fuzz::bytes(text));
  drain(whole, once);

  core::vless::UdpPacketReader split;
  Read inPieces;
  for (std::string_view piece : fuzz::pieces(text)) {
    if (inPieces.failed) break;
    split.feed(fuzz::bytes(piece));
    drain(split, inPieces);
  }
  fuzz::check(once.failed == inPieces.failed, "the split of the reads does not change the verdict");
  fuzz::check(once.packets == inPieces.packets, "the split of the reads does not change the datagrams");
  return 0;
}
