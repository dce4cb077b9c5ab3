/*
 * Checks raw IP packets and builds new ones, using the same checksum helpers both ways. Incoming
 * bytes go from inspect to the parser of their IP version, which validates the IP header and fills
 * in the addresses, then to transport, which checks the TCP or UDP part and sets the remaining
 * fields. The first failed check ends the walk with its Drop reason. Outgoing datagrams go through
 * udpPacket into ipPacket, which writes the IP header and the checksums.
 */
#include "core/tun/packet.hpp"

#include <algorithm>
#include <cstdio>

namespace core::tun {

namespace {

constexpr std::size_t kIpv4Header = 20;
constexpr std::size_t kIpv6Header = 40;
constexpr std::size_t kUdpHeader = 8;
constexpr std::size_t kTcpHeader = 20;
constexpr std::uint8_t kIpv6Fragment = 44;

// The one's-complement sum of RFC 1071, not yet folded.
std::uint32_t sum(ByteView bytes, std::uint32_t acc = 0) {
  // Adds big-endian 16-bit words. An IP packet's worth, under 32768 words of at most 0xFFFF,
  // cannot overflow 32 bits, so folding can wait. A sum continued through acc needs an even length
  // in the earlier part, or the words would shift.
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) acc += readU16(bytes, i);
  // An odd last byte counts as the high half of a word padded with zero.
  if (i < bytes.size()) acc += std::uint32_t{bytes[i]} << 8;
  return acc;
}

// One pass may carry again, hence the loop: 0x2FFFF becomes 0x10001, then 2.
std::uint16_t fold(std::uint32_t acc) {
  while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
  return static_cast<std::uint16_t>(acc);
}

// Sums the addresses, protocol and length that the transport checksum covers besides the segment.
// `from` decides the address size for both ends.
std::uint32_t pseudoHeader(const Endpoint& from, const Endpoint& to, Protocol protocol, std::size_t length) {
  std::size_t n = from.v6 ? 16 : 4;
  std::uint32_t acc = sum(ByteView(from.address.data(), n));
  acc = sum(ByteView(to.address.data(), n), acc);
  acc += static_cast<std::uint8_t>(protocol);
  acc += static_cast<std::uint32_t>(length & 0xFFFF) + static_cast<std::uint32_t>(length >> 16);
  return acc;
}

// An address no unicast flow may have at either end.
bool unusable(const Endpoint& e) {
  // Loopback and private addresses pass; ports are checked in transport.
  const auto& a = e.address;
  if (!e.v6) {
    std::uint32_t v = readU32(a, 0);
    return v == 0 || v == 0xFFFFFFFF || a[0] >= 224;  // unspecified, broadcast, multicast and class E
  }
  if (a[0] == 0xFF) return true;  // multicast
  return std::all_of(a.begin(), a.end(), [](std::uint8_t b) { return b == 0; });
}

Inspected transport(Packet p, Protocol protocol, ByteView segment) {
  p.protocol = protocol;
  if (unusable(p.source) || unusable(p.destination)) return Drop::badAddress;
  // Used for TCP, whose length is all that follows the IP header. UDP sums again with its own
  // length field, which may be smaller.
  std::uint32_t acc = pseudoHeader(p.source, p.destination, protocol, segment.size());
  if (protocol == Protocol::udp) {
    if (segment.size() < kUdpHeader) return Drop::truncated;
    std::size_t length = readU16(segment, 4);
    // A shorter UDP length leaves padding after the datagram, which is legal.
    if (length < kUdpHeader) return Drop::badHeader;
    if (length > segment.size()) return Drop::truncated;
    // Cut before the checksum and payload are taken: with 20 bytes present and a length of 12, the
    // last 8 are ignored and the payload is 4 bytes.
    segment = segment.first(length);
    std::uint16_t checksum = readU16(segment, 6);
    if (checksum == 0) {
      // Only IPv4 lets a sender leave the checksum out.
      if (p.source.v6) return Drop::badChecksum;
    } else if (fold(sum(segment, pseudoHeader(p.source, p.destination, protocol, length))) != 0xFFFF) {
      return Drop::badChecksum;
    }
    p.source.port = readU16(segment, 0);
    p.destination.port = readU16(segment, 2);
    // Source port zero is let through, as UDP allows a sender to leave it unset; TCP below needs
    // both ports.
    if (p.destination.port == 0) return Drop::badHeader;
    p.payload = segment.subspan(kUdpHeader);
    return p;
  }
  if (segment.size() < kTcpHeader) return Drop::truncated;
  // The high four bits count 32-bit words: 0x80 gives 32 bytes, 12 of them options.
  std::size_t offset = std::size_t{static_cast<std::uint8_t>(segment[12] >> 4)} * 4;
  if (offset < kTcpHeader) return Drop::badHeader;
  if (offset > segment.size()) return Drop::truncated;
  // The stored checksum is part of the sum, so an intact segment folds to 0xFFFF.
  if (fold(sum(segment, acc)) != 0xFFFF) return Drop::badChecksum;
  p.source.port = readU16(segment, 0);
  p.destination.port = readU16(segment, 2);
  if (p.source.port == 0 || p.destination.port == 0) return Drop::badHeader;
  p.seq = readU32(segment, 4);
  p.ack = readU32(segment, 8);
  p.flags = segment[13];
  p.window = readU16(segment, 14);
  p.payload = segment.subspan(offset);
  return p;
}

Inspected inspect4(ByteView bytes) {
  if (bytes.size() < kIpv4Header) return Drop::truncated;
  // The low four bits count 32-bit words: 0x45 gives 20 bytes.
  std::size_t header = std::size_t{static_cast<std::uint8_t>(bytes[0] & 0x0F)} * 4;
  if (header < kIpv4Header) return Drop::badHeader;
  std::size_t total = readU16(bytes, 2);
  // Must come before the header is summed and the packet cut, as both take views of these lengths.
  if (header > bytes.size() || total > bytes.size()) return Drop::truncated;
  if (total < header) return Drop::badHeader;
  if (fold(sum(bytes.first(header))) != 0xFFFF) return Drop::badChecksum;
  // More fragments, or an offset: part of a larger packet.
  if ((readU16(bytes, 6) & 0x3FFF) != 0) return Drop::fragment;
  std::uint8_t protocol = bytes[9];
  if (protocol != static_cast<std::uint8_t>(Protocol::tcp) && protocol != static_cast<std::uint8_t>(Protocol::udp))
    return Drop::unknownProtocol;
  Packet p;
  // Trimmed first, so that link padding never reaches the transport length or checksum.
  p.ip = bytes.first(total);
  std::copy_n(bytes.begin() + 12, 4, p.source.address.begin());
  std::copy_n(bytes.begin() + 16, 4, p.destination.address.begin());
  return transport(p, static_cast<Protocol>(protocol), p.ip.subspan(header));
}

Inspected inspect6(ByteView bytes) {
  if (bytes.size() < kIpv6Header) return Drop::truncated;
  // The IPv6 length field leaves out the fixed header: 60 means 100 bytes in total.
  std::size_t total = kIpv6Header + readU16(bytes, 4);
  if (total > bytes.size()) return Drop::truncated;
  std::uint8_t next = bytes[6];
  if (next == kIpv6Fragment) return Drop::fragment;
  // Extension headers are not followed: programs send TCP and UDP without them.
  if (next != static_cast<std::uint8_t>(Protocol::tcp) && next != static_cast<std::uint8_t>(Protocol::udp))
    return Drop::unknownProtocol;
  Packet p;
  p.ip = bytes.first(total);
  p.source.v6 = p.destination.v6 = true;
  std::copy_n(bytes.begin() + 8, 16, p.source.address.begin());
  std::copy_n(bytes.begin() + 24, 16, p.destination.address.begin());
  return transport(p, static_cast<Protocol>(next), p.ip.subspan(kIpv6Header));
}

}  // namespace

std::string Endpoint::host() const {
  char text[48];
  if (!v6) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return text;
  }
  // RFC 5952: lower-case hex, the longest run of two or more zero groups as "::".
  std::uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>((address[2 * i] << 8) | address[2 * i + 1]);
  int bestAt = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // The strict comparison keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 becomes
    // 2001:db8::1:0:0:1.
    if (j - i > bestLen && j - i >= 2) bestAt = i, bestLen = j - i;
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestAt) {
      out += "::";
      // Stops on the run's last group; the loop's own increment then steps past it.
      i += bestLen - 1;
      continue;
    }
    // No separator at the start or after "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(text, sizeof text, "%x", g[i]);
    out += text;
  }
  return out;
}

Inspected inspect(ByteView bytes) {
  if (bytes.empty()) return Drop::truncated;
  switch (bytes[0] >> 4) {
    case 4: return inspect4(bytes);
    case 6: return inspect6(bytes);
    default: return Drop::badHeader;
  }
}

// The caller keeps the packet within the 16-bit length field. Ports are not taken from the
// endpoints: they must already be in `transport`.
Bytes ipPacket(const Endpoint& from, const Endpoint& to, Protocol protocol, ByteView transport) {
  Bytes out;
  std::size_t header = from.v6 ? kIpv6Header : kIpv4Header;
  out.reserve(header + transport.size());
  if (from.v6) {
    out = {0x60, 0, 0, 0};
    appendU16(out, static_cast<std::uint16_t>(transport.size()));
    out.push_back(static_cast<std::uint8_t>(protocol));
    out.push_back(64);  // hop limit
    out.insert(out.end(), from.address.begin(), from.address.end());
    out.insert(out.end(), to.address.begin(), to.address.end());
  } else {
    out = {0x45, 0};
    appendU16(out, static_cast<std::uint16_t>(kIpv4Header + transport.size()));
    // Identification 0, don't fragment, TTL 64, the protocol, and a zero checksum for the sum
    // below.
    out.insert(out.end(), {0, 0, 0x40, 0, 64, static_cast<std::uint8_t>(protocol), 0, 0});
    out.insert(out.end(), from.address.begin(), from.address.begin() + 4);
    out.insert(out.end(), to.address.begin(), to.address.begin() + 4);
    // Must run before the transport is appended, because it sums all of `out` and the checksum
    // covers the header only.
    std::uint16_t checksum = static_cast<std::uint16_t>(~fold(sum(out)));
    out[10] = static_cast<std::uint8_t>(checksum >> 8);
    out[11] = static_cast<std::uint8_t>(checksum);
  }
  out.insert(out.end(), transport.begin(), transport.end());
  // Offset of the checksum field, 6 in a UDP header and 16 in TCP: UDP over IPv4 gives 26.
  std::size_t at = header + (protocol == Protocol::udp ? 6 : 16);
  // A transport shorter than its own header has no checksum field to fill.
  if (out.size() < at + 2) return out;
  std::uint16_t checksum =
      static_cast<std::uint16_t>(~fold(sum(transport, pseudoHeader(from, to, protocol, transport.size()))));
  // A computed zero is sent as all ones: zero means "no checksum" in UDP.
  if (checksum == 0 && protocol == Protocol::udp) checksum = 0xFFFF;
  out[at] = static_cast<std::uint8_t>(checksum >> 8);
  out[at + 1] = static_cast<std::uint8_t>(checksum);
  return out;
}

Bytes udpPacket(const Endpoint& from, const Endpoint& to, ByteView payload) {
  Bytes segment;
  segment.reserve(kUdpHeader + payload.size());
  appendU16(segment, from.port);
  appendU16(segment, to.port);
  appendU16(segment, static_cast<std::uint16_t>(kUdpHeader + payload.size()));
  // Left zero for ipPacket, which sums the segment with this field in it and then fills it in.
  appendU16(segment, 0);
  segment.insert(segment.end(), payload.begin(), payload.end());
  return ipPacket(from, to, Protocol::udp, segment);
}

// An MTU of 1500 leaves 1472 bytes for IPv4 and 1452 for IPv6. A negative MTU counts as zero, and
// one too small for the headers gives 0 instead of wrapping around.
std::size_t maxUdpPayload(bool v6, int mtu) {
  std::size_t overhead = (v6 ? kIpv6Header : kIpv4Header) + kUdpHeader;
  std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(std::max(mtu, 0)), 0xFFFF);
  return limit > overhead ? limit - overhead : 0;
}

}  // namespace core::tun
