#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <variant>

#include "core/bytes.hpp"

// The IP packets of the adapter as the netstack reads and writes them, with
// no I/O. Every packet from the adapter passes inspect before anything else
// looks at it: what the system hands over is whatever a local program sent,
// and a packet that fails a check is dropped and counted, never followed.
namespace core::tun {

struct Endpoint {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first four bytes
  std::uint16_t port = 0;

  // The address as text, IPv6 without brackets: the host of a Target.
  std::string host() const;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
  // Spelled out: the libc++ of the Windows builds has no <=> for std::array.
  friend bool operator<(const Endpoint& a, const Endpoint& b) {
    return std::tie(a.v6, a.address, a.port) < std::tie(b.v6, b.address, b.port);
  }
};

enum class Protocol : std::uint8_t { tcp = 6, udp = 17 };

namespace tcpflag {
constexpr std::uint8_t fin = 0x01, syn = 0x02, rst = 0x04, psh = 0x08, ack = 0x10;
}

// A packet that passed the checks. The views point into the inspected bytes.
struct Packet {
  Protocol protocol = Protocol::tcp;
  Endpoint source;
  Endpoint destination;
  // The packet without bytes beyond its IP length (a link may pad it).
  ByteView ip;
  // UDP: the datagram's payload. TCP: the segment's data.
  ByteView payload;
  // TCP only.
  std::uint8_t flags = 0;
  std::uint32_t seq = 0;
  std::uint32_t ack = 0;
  std::uint16_t window = 0;
};

// Why a packet was dropped; one counter each.
enum class Drop : std::uint8_t {
  truncated,        // shorter than its headers or its own length fields say
  badHeader,        // version, header length or a transport header is wrong
  fragment,         // a fragment: only whole packets are taken
  unknownProtocol,  // neither TCP nor UDP (ICMP, IPv6 extension headers, ...)
  badAddress,       // broadcast, multicast or unspecified addresses
  badChecksum,      // IPv4 header, TCP or UDP checksum
};
constexpr std::size_t kDropKinds = 6;

using Inspected = std::variant<Packet, Drop>;

Inspected inspect(ByteView bytes);

// A whole IP packet from `from` to `to` (same family) around `transport`, a
// TCP or UDP header with its data whose checksum field is zero; the checksum
// is filled in here. The IPv4 header gets no options and "don't fragment".
Bytes ipPacket(const Endpoint& from, const Endpoint& to, Protocol protocol, ByteView transport);

// A UDP packet from `from` to `to` carrying `payload`.
Bytes udpPacket(const Endpoint& from, const Endpoint& to, ByteView payload);

// The largest UDP payload that fits into one packet of `mtu` bytes.
std::size_t maxUdpPayload(bool v6, int mtu);

}  // namespace core::tun
