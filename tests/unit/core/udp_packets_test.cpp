/*
 * Tests the framing that carries UDP datagrams over a byte stream: two bytes of big-endian length,
 * then the payload. The writer must refuse empty datagrams and those above 8190 bytes, while the
 * reader skips empty ones and treats a larger length as a lasting error.
 */
#include "core/outbound/udp_packets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes_util.hpp"

namespace {

using core::Bytes;
using core::ByteView;
using coretest::hex;
namespace vless = core::vless;

TEST(UdpPackets, SendOnlyWhatServersTake) {
  Bytes out;
  EXPECT_FALSE(vless::appendUdpPacket(out, Bytes()));
  EXPECT_FALSE(vless::appendUdpPacket(out, Bytes(8191)));
  EXPECT_TRUE(out.empty()) << "a refused datagram leaves nothing behind";
  // The largest payload plus its two length bytes fills 8192 bytes, and 8190 is 0x1FFE, hence the
  // two bytes checked below.
  ASSERT_TRUE(vless::appendUdpPacket(out, Bytes(8190, 0xAB)));
  ASSERT_EQ(out.size(), 8192u);
  EXPECT_EQ(out[0], 0x1F);
  EXPECT_EQ(out[1], 0xFE);
  // The second packet is appended behind the first: 2 length bytes and 3 of payload are the last
  // 5.
  ASSERT_TRUE(vless::appendUdpPacket(out, hex("01 02 03")));
  EXPECT_EQ(Bytes(out.end() - 5, out.end()), hex("00 03 01 02 03"));
}

// Each downlink read whole and one byte at a time: the split of the reads
// never changes the datagrams or the verdict.
TEST(UdpPackets, ReaderTable) {
  struct Case {
    const char* name;
    const char* wire;
    std::vector<const char*> packets;
    bool broken;
  };
  const Case cases[] = {
      {"one", "0003 616263", {"616263"}, false},
      {"two joined", "0001 ff 0002 0102", {"ff", "0102"}, false},
      {"empty one passed over", "0000 0001 07", {"07"}, false},
      {"incomplete waits", "0004 0102", {}, false},
      {"length byte alone waits", "00", {}, false},
      {"largest allowed", nullptr, {}, false},
      {"length above 8190 ends the stream", "2000 00", {}, true},
      {"good one, then too long", "0001 09 ffff", {"09"}, true},
  };
  for (const Case& c : cases) {
    Bytes wire = c.wire ? hex(c.wire) : Bytes();
    std::vector<Bytes> want;
    for (const char* p : c.packets) want.push_back(hex(p));
    // A null wire marks the row whose 8190-byte datagram is too long to spell out as hex.
    if (!c.wire) {
      wire = hex("1ffe");
      wire.resize(2 + 8190, 0x5A);
      want.push_back(Bytes(8190, 0x5A));
    }
    for (std::size_t step : {wire.size(), std::size_t{1}}) {
      vless::UdpPacketReader reader;
      std::vector<Bytes> got;
      bool broken = false;
      for (std::size_t at = 0; at < wire.size() && !broken; at += step) {
        // The last piece may be shorter than the step, so its size is capped at what remains.
        reader.feed(ByteView(wire).subspan(at, std::min(step, wire.size() - at)));
        for (;;) {
          // There are three outcomes: an error ends the stream, an empty optional asks for more
          // bytes, and a value is one datagram. The loop drains them all before the next feed, as
          // one read may hold several.
          auto next = reader.next();
          if (!next) {
            broken = true;
            EXPECT_FALSE(reader.next().ok()) << c.name << ": the error stays";
            break;
          }
          if (!*next) break;
          got.push_back(std::move(**next));
        }
      }
      EXPECT_EQ(got, want) << c.name << " step " << step;
      EXPECT_EQ(broken, c.broken) << c.name << " step " << step;
    }
  }
}

}  // namespace
