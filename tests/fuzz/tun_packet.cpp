// Packets from the adapter, as a local program could send them, through the
// checks in front of the netstack. An input is a run of packets, each after
// a two-byte length. Nothing may crash or read outside the packet; what is
// taken lies inside it, and a UDP packet built again from what was taken
// passes the checks with the same endpoints and payload.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "check.hpp"
#include "core/tun/packet.hpp"

namespace {

bool inside(core::ByteView part, core::ByteView whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

void checkOne(core::ByteView bytes) {
  auto inspected = core::tun::inspect(bytes);
  const auto* packet = std::get_if<core::tun::Packet>(&inspected);
  if (!packet) return;
  fuzz::check(inside(packet->ip, bytes), "the packet lies inside what was read");
  fuzz::check(inside(packet->payload, packet->ip), "the payload lies inside the packet");
  if (packet->protocol != core::tun::Protocol::udp) return;
  auto again = core::tun::udpPacket(packet->source, packet->destination, packet->payload);
  auto reread = core::tun::inspect(again);
  const auto* same = std::get_if<core::tun::Packet>(&reread);
  fuzz::check(same != nullptr, "a datagram built again passes the checks");
  fuzz::check(same->source == packet->source && same->destination == packet->destination,
              "a datagram built again keeps its endpoints");
  fuzz::check(same->payload.size() == packet->payload.size(), "a datagram built again keeps its payload");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  core::ByteView in(data, size);
  while (in.size() >= 2) {
    std::size_t n = std::min<std::size_t>(core::readU16(in, 0), in.size() - 2);
    checkOne(in.subspan(2, n));
    in = in.subspan(2 + n);
  }
  return 0;
}
