#include "core/transport/mux_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "bytes_util.hpp"

namespace {

using core::Bytes;
using coretest::bytes;
using coretest::hex;
namespace mux = core::mux;

mux::Destination tcpTo(const char* host, std::uint16_t port) {
  return {mux::Network::Tcp, core::Address::fromText(host), port};
}

Bytes encode(const mux::Frame& f) {
  Bytes out;
  EXPECT_FALSE(mux::appendFrame(out, f));
  return out;
}

std::vector<mux::Frame> decodeAll(mux::FrameDecoder& d) {
  std::vector<mux::Frame> frames;
  for (int i = 0; i < 100; ++i) {
    auto f = d.next();
    EXPECT_TRUE(f.ok()) << f.error().text();
    if (!f.ok() || !*f) break;
    frames.push_back(std::move(**f));
  }
  return frames;
}

TEST(MuxEncode, FrameBytes) {
  mux::Frame open{1, mux::Status::New, false, tcpTo("a.io", 443), std::nullopt, bytes("hi")};
  // metadata 13: id 1, New, data bit, TCP, port 443, domain "a.io"; then data
  // length 2 and "hi"
  EXPECT_EQ(encode(open), hex("000d 0001 01 01 01 01bb 02 04 612e696f 0002 6869"));

  mux::Frame keep{1, mux::Status::Keep, false, std::nullopt, std::nullopt, bytes("x")};
  EXPECT_EQ(encode(keep), hex("0004 0001 02 01 0001 78"));

  mux::Frame end{7, mux::Status::End, true, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(encode(end), hex("0004 0007 03 02"));

  mux::Frame alive{0, mux::Status::KeepAlive, false, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(encode(alive), hex("0004 0000 04 00"));

  mux::Destination dns{mux::Network::Udp, core::Address::fromText("1.2.3.4"), 53};
  mux::Frame udp{2, mux::Status::New, false, dns, mux::GlobalId{1, 2, 3, 4, 5, 6, 7, 8}, std::nullopt};
  EXPECT_EQ(encode(udp), hex("0014 0002 01 00 02 0035 01 01020304 0102030405060708"));
}

TEST(MuxEncode, RefusesWhatCannotBeFramed) {
  Bytes out;
  EXPECT_TRUE(mux::appendFrame(out, {1, mux::Status::New, false, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_TRUE(mux::appendFrame(out, {1, mux::Status::Keep, false, tcpTo("a.io", 80), std::nullopt, std::nullopt}));
  EXPECT_TRUE(mux::appendFrame(
      out, {1, mux::Status::New, false, tcpTo(std::string(256, 'a').c_str(), 80), std::nullopt, std::nullopt}));
  EXPECT_TRUE(mux::appendFrame(out, {1, mux::Status::Keep, false, std::nullopt, std::nullopt, Bytes(65536)}));
  EXPECT_FALSE(mux::appendFrame(out, {1, mux::Status::Keep, false, std::nullopt, std::nullopt, Bytes(65535)}));
}

TEST(MuxEncode, TcpDataInChunksOfAtMost8KiB) {
  Bytes data(20000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  Bytes out;
  mux::appendTcpData(out, 3, data);
  mux::FrameDecoder d;
  d.feed(out);
  auto frames = decodeAll(d);
  ASSERT_EQ(frames.size(), 3u);
  Bytes joined;
  for (const auto& f : frames) {
    EXPECT_EQ(f.sessionId, 3);
    EXPECT_EQ(f.status, mux::Status::Keep);
    ASSERT_TRUE(f.data);
    EXPECT_LE(f.data->size(), mux::kMaxTcpChunk);
    joined.insert(joined.end(), f.data->begin(), f.data->end());
  }
  EXPECT_EQ(joined, data);

  Bytes none;
  mux::appendTcpData(none, 3, {});
  EXPECT_TRUE(none.empty());
}

TEST(MuxDecode, SplitAndJoinedReads) {
  const std::vector<mux::Frame> sent = {
      {1, mux::Status::New, false, tcpTo("2001:db8::1", 80), std::nullopt, bytes("GET /")},
      {1, mux::Status::Keep, false, std::nullopt, std::nullopt, Bytes(3000, 0x41)},
      {0, mux::Status::KeepAlive, false, std::nullopt, std::nullopt, std::nullopt},
      {1, mux::Status::Keep, false, std::nullopt, std::nullopt, Bytes()},
      {1, mux::Status::End, true, std::nullopt, std::nullopt, std::nullopt},
  };
  Bytes wire;
  for (const auto& f : sent) {
    Bytes one = encode(f);
    wire.insert(wire.end(), one.begin(), one.end());
  }

  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}, wire.size()}) {
    mux::FrameDecoder d;
    std::vector<mux::Frame> got;
    for (std::size_t at = 0; at < wire.size(); at += piece) {
      d.feed(core::ByteView(wire).subspan(at, std::min(piece, wire.size() - at)));
      auto frames = decodeAll(d);
      got.insert(got.end(), frames.begin(), frames.end());
    }
    EXPECT_EQ(got, sent) << "piece " << piece;
  }
}

// Session 5 carries UDP, every other one TCP.
bool udpIsFive(std::uint16_t id) { return id == 5; }

TEST(MuxDecode, XudpExtrasKept) {
  mux::FrameDecoder d(udpIsFive);
  // UDP New with a global id, then a UDP Keep from the server with the
  // packet's source address.
  d.feed(hex("0014 0005 01 00 02 0035 01 08080808 1122334455667788"));
  d.feed(hex("000c 0005 02 01 02 0035 01 08080404 0003 616263"));
  auto frames = decodeAll(d);
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_TRUE(frames[0].globalId);
  EXPECT_EQ(*frames[0].globalId, (mux::GlobalId{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  mux::Destination from{mux::Network::Udp, core::Address::fromText("8.8.4.4"), 53};
  EXPECT_EQ(frames[1].destination, from);
  EXPECT_EQ(frames[1].data, bytes("abc"));
  // The encoder writes the same Keep.
  EXPECT_EQ(encode(frames[1]), hex("000c 0005 02 01 02 0035 01 08080404 0003 616263"));
}

// Only a UDP sub-connection's Keep carries an address; on any other frame the
// metadata after the fixed part is skipped by its length, even when it starts
// like an address.
TEST(MuxDecode, KeepMetadataReadByTheSessionsNetwork) {
  struct Case {
    const char* wire;
    std::optional<mux::Destination> destination;
    const char* data;
  };
  const mux::Destination packetFrom{mux::Network::Udp, core::Address::fromText("8.8.4.4"), 53};
  const Case cases[] = {
      // TCP session 1: an XUDP-looking address, then a 0x02 followed by junk
      {"000c 0001 02 01 02 0035 01 08080404 0003 616263", std::nullopt, "abc"},
      {"0006 0001 02 01 02ff 0001 78", std::nullopt, "x"},
      {"0005 0001 02 01 02 0001 78", std::nullopt, "x"},
      {"0006 0009 03 00 eeee", std::nullopt, nullptr},
      // UDP session 5: with the packet's address, and plain Mux.Cool without
      // one
      {"000c 0005 02 01 02 0035 01 08080404 0003 616263", packetFrom, "abc"},
      {"0004 0005 02 01 0003 616263", std::nullopt, "abc"},
  };
  for (const Case& c : cases) {
    mux::FrameDecoder d(udpIsFive);
    d.feed(hex(c.wire));
    auto frames = decodeAll(d);
    ASSERT_EQ(frames.size(), 1u) << c.wire;
    EXPECT_EQ(frames[0].destination, c.destination) << c.wire;
    EXPECT_EQ(frames[0].data, c.data ? std::optional<Bytes>(bytes(c.data)) : std::nullopt) << c.wire;
  }
}

// A length that reaches past what arrived is a frame still on its way, and no
// byte of it is taken until it is whole.
TEST(MuxDecode, FrameLongerThanWhatArrivedWaits) {
  mux::FrameDecoder d;
  d.feed(hex("0004 0001 02 01 0010 6162"));
  auto f = d.next();
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(*f);
  d.feed(Bytes(14, 0x63));
  d.feed(hex("0004 0001 03 00"));
  auto frames = decodeAll(d);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].data->size(), 16u);
  EXPECT_EQ(frames[1].status, mux::Status::End);
}

TEST(MuxDecode, BrokenStreamsRefused) {
  struct Case {
    const char* wire;
    const char* says;
  };
  const Case cases[] = {
      {"0201", "больше 512"},
      {"ffff 0001 02 00", "больше 512"},
      {"0003 000100", "меньше 4"},
      {"0004 0001 05 00", "состояние 5"},
      {"0008 0001 01 00 03 0050 01 01", "сеть 3"},
      {"0008 0001 01 00 01 0050 07 01", "тип адреса 7"},
      {"0007 0001 01 00 01 0050", "нет типа адреса"},
      {"0008 0001 01 00 01 0050 01", "обрезан"},
      // the address runs past the metadata: bytes after it are not borrowed
      {"0009 0001 01 00 01 0050 02 05 6162636465", "обрезан"},
      // a UDP session's Keep with a TCP or a cut address
      {"000c 0005 02 00 01 0035 01 08080404", "сетью TCP"},
      {"0009 0005 02 00 02 0035 01 08", "обрезан"},
  };
  for (const Case& c : cases) {
    mux::FrameDecoder d(udpIsFive);
    d.feed(hex(c.wire));
    auto f = d.next();
    ASSERT_FALSE(f.ok()) << c.wire;
    EXPECT_NE(f.error().text().find(c.says), std::string::npos) << f.error().text();
    // The stream stays refused even when good frames follow.
    d.feed(hex("0004 0000 04 00"));
    EXPECT_FALSE(d.next().ok());
  }
  // 512 itself is allowed; the frame just is not complete yet.
  mux::FrameDecoder d;
  d.feed(hex("0200 0001 03 00"));
  auto f = d.next();
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(*f);
}

}  // namespace
