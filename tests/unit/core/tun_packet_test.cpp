// The adapter's packet checks: every malformed kind is dropped for its own
// reason, valid packets read back as built.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/tun/packet.hpp"

namespace {

using core::Bytes;
using core::tun::Drop;
using core::tun::Endpoint;
using core::tun::Packet;
using core::tun::Protocol;

// Writes just the first four address bytes; the remaining bytes and the v6 flag keep whatever a
// default Endpoint holds.
Endpoint v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  Endpoint e;
  e.address[0] = a, e.address[1] = b, e.address[2] = c, e.address[3] = d;
  e.port = port;
  return e;
}

// The copy has no bounds check of its own, so the list must not be longer than the address array.
// The callers here pass all 16 bytes, in network order.
Endpoint v6(std::initializer_list<std::uint8_t> bytes, std::uint16_t port) {
  Endpoint e;
  e.v6 = true;
  std::copy(bytes.begin(), bytes.end(), e.address.begin());
  e.port = port;
  return e;
}

const Endpoint kApp4 = v4(172, 19, 0, 2, 40000);
const Endpoint kSite4 = v4(93, 184, 216, 34, 53);
const Endpoint kApp6 = v6({0xfd, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 40000);
const Endpoint kSite6 = v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 53);

const Bytes kPayload = {'h', 'e', 'l', 'l', 'o'};

// A 20-byte IPv4 header, 8 bytes of UDP header and 5 of payload make 33 bytes. The UDP header
// therefore starts at offset 20 and the payload at 28, and the drop table below relies on these
// offsets.
Bytes udp4() { return core::tun::udpPacket(kApp4, kSite4, kPayload); }
// Here the fixed header takes 40 bytes, so the UDP header starts at 40 and its checksum sits at 46
// and 47.
Bytes udp6() { return core::tun::udpPacket(kApp6, kSite6, kPayload); }

// Recomputes the IPv4 header checksum after a test changed the header, so
// that only the change under test is wrong.
Bytes resum4(Bytes p) {
  // The checksum field counts as zero while the sum is taken. The packet must hold at least 12
  // bytes for these writes.
  p[10] = p[11] = 0;
  std::uint32_t acc = 0;
  // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
  std::size_t header = (p[0] & 0x0F) * 4u;
  // The second bound matters when a test lies about the header length: 0x4F claims 60 bytes, but
  // the packet has 33, so the sum stops at the last full pair.
  for (std::size_t i = 0; i + 1 < header && i + 1 < p.size(); i += 2) acc += (p[i] << 8) | p[i + 1];
  while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
  // The complement is taken before the shift, and the cast keeps one byte: a folded sum of 0x1234
  // stores 0xED, then 0xCB.
  p[10] = static_cast<std::uint8_t>(~acc >> 8);
  p[11] = static_cast<std::uint8_t>(~acc);
  return p;
}

TEST(TunPacket, ValidPacketsReadBackAsBuilt) {
  for (const Bytes& bytes : {udp4(), udp6()}) {
    auto inspected = core::tun::inspect(bytes);
    ASSERT_TRUE(std::holds_alternative<Packet>(inspected));
    const Packet& p = std::get<Packet>(inspected);
    // The version is the high nibble of the first byte; it selects which pair of endpoints this
    // round must read back.
    bool six = bytes[0] >> 4 == 6;
    EXPECT_EQ(p.protocol, Protocol::udp);
    EXPECT_EQ(p.source, six ? kApp6 : kApp4);
    EXPECT_EQ(p.destination, six ? kSite6 : kSite4);
    EXPECT_EQ(Bytes(p.payload.begin(), p.payload.end()), kPayload);
  }
  // Link padding after the packet is not part of it.
  Bytes padded = udp4();
  // The buffer grows from 33 to 39 bytes while the header's total length still says 33, and that
  // is the size the inspected packet must report.
  padded.resize(padded.size() + 6, 0);
  auto inspected = core::tun::inspect(padded);
  ASSERT_TRUE(std::holds_alternative<Packet>(inspected));
  EXPECT_EQ(std::get<Packet>(inspected).ip.size(), udp4().size());
}

// One row of the drop table. The packet comes from a function, so it is built while its test runs
// and not while the table is being set up.
struct Bad {
  const char* name;
  std::function<Bytes()> make;
  Drop drop;
};

class TunPacketDrops : public testing::TestWithParam<Bad> {};

TEST_P(TunPacketDrops, DroppedForItsReason) {
  const Bad& c = GetParam();
  auto inspected = core::tun::inspect(c.make());
  ASSERT_TRUE(std::holds_alternative<Drop>(inspected)) << c.name;
  // Compared as integers so that a mismatch prints two readable numbers beside the row's name.
  EXPECT_EQ(static_cast<int>(std::get<Drop>(inspected)), static_cast<int>(c.drop)) << c.name;
}

// Changes one byte in its own copy and repairs no checksum; the index is not checked. Calls nest
// to change several bytes.
Bytes with(Bytes p, std::size_t at, std::uint8_t v) {
  p[at] = v;
  return p;
}

// Rows that alter the IPv4 header go through resum4, except the one about the header checksum
// itself. Rows that alter bytes from offset 20 on need no resum4, because that checksum covers the
// header alone. Some rows leave the UDP checksum wrong as well: it also covers the addresses and
// the UDP length, so a changed destination must be reported as badAddress and a length of 200 as
// truncated, ahead of badChecksum. IPv6 has no header checksum to repair.
INSTANTIATE_TEST_SUITE_P(
    Table, TunPacketDrops,
    testing::Values(
        Bad{"empty", [] { return Bytes{}; }, Drop::truncated},
        Bad{"version 5", [] { return with(udp4(), 0, 0x55); }, Drop::badHeader},
        Bad{"ipv4 shorter than its header",
            [] {
              // Cut to 12 bytes, the packet still has a plausible first byte but not the 20 bytes
              // its header claims.
              Bytes p = udp4();
              p.resize(12);
              return p;
            },
            Drop::truncated},
        Bad{"ipv4 header length 4 words", [] { return resum4(with(udp4(), 0, 0x44)); }, Drop::badHeader},
        Bad{"ipv4 header length past the buffer", [] { return resum4(with(udp4(), 0, 0x4F)); }, Drop::truncated},
        Bad{"ipv4 total length past the buffer", [] { return resum4(with(udp4(), 3, 0xFF)); }, Drop::truncated},
        Bad{"ipv4 total length below the header", [] { return resum4(with(with(udp4(), 2, 0), 3, 10)); },
            Drop::badHeader},
        Bad{"ipv4 header checksum", [] { return with(udp4(), 8, 1); }, Drop::badChecksum},
        Bad{"ipv4 more fragments", [] { return resum4(with(udp4(), 6, 0x20)); }, Drop::fragment},
        Bad{"ipv4 fragment offset", [] { return resum4(with(udp4(), 7, 0x10)); }, Drop::fragment},
        Bad{"icmp", [] { return resum4(with(udp4(), 9, 1)); }, Drop::unknownProtocol},
        Bad{"broadcast destination",
            [] { return resum4(with(with(with(with(udp4(), 16, 255), 17, 255), 18, 255), 19, 255)); },
            Drop::badAddress},
        Bad{"multicast destination", [] { return resum4(with(udp4(), 16, 239)); }, Drop::badAddress},
        Bad{"udp checksum", [] { return with(udp4(), 28, 'j'); }, Drop::badChecksum},
        Bad{"udp length past the packet", [] { return with(udp4(), 25, 200); }, Drop::truncated},
        Bad{"udp length below its header", [] { return with(udp4(), 25, 4); }, Drop::badHeader},
        Bad{"udp to port 0",
            [] {
              // The port is changed before the packet is built, so the checksum is computed over
              // port 0 and cannot be the reason for the drop.
              Endpoint to = kSite4;
              to.port = 0;
              return core::tun::udpPacket(kApp4, to, kPayload);
            },
            Drop::badHeader},
        Bad{"ipv6 without checksum", [] { return with(with(udp6(), 46, 0), 47, 0); }, Drop::badChecksum},
        Bad{"ipv6 payload length past the buffer", [] { return with(udp6(), 5, 0xFF); }, Drop::truncated},
        Bad{"ipv6 fragment header", [] { return with(udp6(), 6, 44); }, Drop::fragment},
        Bad{"ipv6 hop-by-hop header", [] { return with(udp6(), 6, 0); }, Drop::unknownProtocol},
        Bad{"ipv6 multicast destination", [] { return with(udp6(), 24, 0xFF); }, Drop::badAddress},
        Bad{"tcp shorter than its header",
            [] {
              // A TCP header needs at least 20 bytes, so 12 cannot hold one even though the IP
              // packet around it is complete.
              Bytes tcp(12, 0);
              return core::tun::ipPacket(kApp4, kSite4, Protocol::tcp, tcp);
            },
            Drop::truncated},
        Bad{"tcp data offset past the segment",
            [] {
              Bytes tcp(20, 0);
              // Ports 80 on both sides keep a zero port from being a second fault.
              tcp[1] = tcp[3] = 80;
              // The high nibble counts 32-bit words: 15 * 4 = 60 bytes of header claimed in a
              // segment of 20.
              tcp[12] = 0xF0;
              return core::tun::ipPacket(kApp4, kSite4, Protocol::tcp, tcp);
            },
            Drop::truncated},
        Bad{"tcp checksum",
            [] {
              Bytes tcp(20, 0);
              tcp[1] = tcp[3] = 80;
              // Five words, 20 bytes, match the segment exactly, so the data offset passes and the
              // checksum is what remains to fail.
              tcp[12] = 0x50;
              Bytes p = core::tun::ipPacket(kApp4, kSite4, Protocol::tcp, tcp);
              // The TCP checksum starts 16 bytes into the segment, at 20 + 16 = 36 in the packet;
              // flipping one bit there leaves all other fields intact.
              p[36] ^= 1;
              return p;
            },
            Drop::badChecksum}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores here, so "version 5" becomes
      // "version_5". Row names must stay distinct after this replacement, or two tests would share
      // a name.
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(TunPacket, HostsInStandardForm) {
  EXPECT_EQ(kSite4.host(), "93.184.216.34");
  EXPECT_EQ(kSite6.host(), "2001:db8::1");
  EXPECT_EQ(v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0).host(), "::1");
  // A single zero group stays as it is; the longest run is the one shortened.
  EXPECT_EQ(v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, 0).host(), "2001:db8:0:1::1");
  // The groups are 2001:0:0:1:1:0:0:1, with two zero runs of equal length; the first is shortened
  // and the second is written out.
  EXPECT_EQ(v6({0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1}, 0).host(), "2001::1:1:0:0:1");
}

TEST(TunPacket, LargestUdpPayloadFollowsTheMtu) {
  // The IP and UDP headers come off the MTU: 1500 - 20 - 8 = 1472 for IPv4 and 1500 - 40 - 8 =
  // 1452 for IPv6.
  EXPECT_EQ(core::tun::maxUdpPayload(false, 1500), 1472u);
  EXPECT_EQ(core::tun::maxUdpPayload(true, 1500), 1452u);
}

}  // namespace
