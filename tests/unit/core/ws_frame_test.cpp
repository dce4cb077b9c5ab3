#include "core/transport/ws_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "base/sha1.hpp"
#include "bytes_util.hpp"

namespace {

using core::Bytes;
using coretest::bytes;
using coretest::hex;
namespace ws = core::ws;
using Kind = ws::Event::Kind;

constexpr const char* kRfcKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr const char* kRfcAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

std::string sha1Hex(std::string_view data) {
  auto d = base::sha1(data);
  std::string out;
  char buf[3];
  for (auto b : d) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

TEST(Sha1, KnownDigests) {
  EXPECT_EQ(sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // 56 bytes: the length no longer fits the first padding block.
  EXPECT_EQ(sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1Hex(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(ws::acceptValue(kRfcKey), kRfcAccept);
}

TEST(WsHandshake, PathAndHost) {
  using Pair = std::pair<const char*, const char*>;
  for (auto [in, want] : {Pair{"", "/"}, Pair{"vless", "/vless"}, Pair{"/vless", "/vless"}, Pair{"/", "/"},
                          Pair{"a/b?x=1", "/a/b?x=1"}}) {
    EXPECT_EQ(ws::normalizePath(in), want) << in;
  }
  EXPECT_EQ(ws::hostHeader("cdn.example", "sni.example", "1.2.3.4"), "cdn.example");
  EXPECT_EQ(ws::hostHeader("", "sni.example", "1.2.3.4"), "sni.example");
  EXPECT_EQ(ws::hostHeader("", "", "1.2.3.4"), "1.2.3.4");
  EXPECT_EQ(ws::hostHeader("", "", "2001:db8::1"), "[2001:db8::1]");
}

TEST(WsHandshake, RequestText) {
  std::array<std::uint8_t, 16> random{};
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(i + 1);
  std::string key = ws::handshakeKey(random);
  EXPECT_EQ(key, "AQIDBAUGBwgJCgsMDQ4PEA==");
  auto r = ws::upgradeRequest("vless", "de1.example.net", key);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r,
            "GET /vless HTTP/1.1\r\nHost: de1.example.net\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: AQIDBAUGBwgJCgsMDQ4PEA==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  // A path or host that would end the line early cannot smuggle headers in.
  EXPECT_FALSE(ws::upgradeRequest("/a\r\nX-Evil: 1", "h", key).ok());
  EXPECT_FALSE(ws::upgradeRequest("/a b", "h", key).ok());
  EXPECT_FALSE(ws::upgradeRequest("/", "h\r\nX: 1", key).ok());
  EXPECT_FALSE(ws::upgradeRequest("/", "", key).ok());
}

TEST(WsHandshake, ResponseHead) {
  std::string head = std::string("HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\n") +
                     "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Accept: " + kRfcAccept + "\r\n\r\n";
  Bytes in = bytes(head + "\x82\x01z");
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, head.size() - 1}) {
    auto n = ws::responseHeadLength(core::ByteView(in).first(cut));
    ASSERT_TRUE(n.ok());
    EXPECT_FALSE(*n) << cut;
  }
  auto n = ws::responseHeadLength(in);
  ASSERT_TRUE(n.ok() && *n);
  EXPECT_EQ(**n, head.size());
  EXPECT_FALSE(ws::checkUpgradeResponse(head, kRfcKey));
  EXPECT_FALSE(ws::responseHeadLength(Bytes(8192, 'a')).ok());

  struct Case {
    std::string head;
    const char* says;
  };
  std::string accept = std::string("Sec-WebSocket-Accept: ") + kRfcAccept + "\r\n";
  const Case bad[] = {
      {"HTTP/1.1 404 Not Found\r\n\r\n", "404 Not Found"},
      {"HTTP/1.1 200 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + accept + "\r\n", "200 OK"},
      {"HTTP/1.1 101 x\r\nConnection: Upgrade\r\n" + accept + "\r\n", "Upgrade: websocket"},
      {"HTTP/1.1 101 x\r\nUpgrade: websocket\r\nConnection: close\r\n" + accept + "\r\n", "Connection"},
      {"HTTP/1.1 101 x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: AAAA\r\n\r\n",
       "Sec-WebSocket-Accept"},
      {"HTTP/1.1 101 x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + accept +
           "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n",
       "расширение"},
  };
  for (const Case& c : bad) {
    auto err = ws::checkUpgradeResponse(c.head, kRfcKey);
    ASSERT_TRUE(err) << c.head;
    EXPECT_NE(err->text().find(c.says), std::string::npos) << err->text();
  }
}

TEST(WsEncode, MaskedFramesWithEveryLengthForm) {
  ws::Mask mask = {0x37, 0xfa, 0x21, 0x3d};
  Bytes out;
  ws::appendFrame(out, ws::Opcode::Text, bytes("Hello"), mask);
  EXPECT_EQ(out, hex("81 85 37fa213d 7f9f4d5158"));  // the example of RFC 6455, 5.7

  struct Case {
    std::size_t size;
    const char* header;
  };
  for (Case c : {Case{125, "82 fd"}, Case{126, "82 fe 007e"}, Case{65535, "82 fe ffff"},
                 Case{65536, "82 ff 0000000000010000"}}) {
    Bytes payload(c.size, 0x5a);
    Bytes frame;
    ws::appendFrame(frame, ws::Opcode::Binary, payload, mask);
    Bytes header = hex(c.header);
    ASSERT_EQ(frame.size(), header.size() + 4 + c.size);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), frame.begin())) << c.size;
    for (std::size_t i = 0; i < c.size; ++i) {
      ASSERT_EQ(frame[header.size() + 4 + i] ^ mask[i % 4], 0x5a) << c.size << " at " << i;
    }
  }
  Bytes close;
  ws::appendFrame(close, ws::Opcode::Close, ws::closePayload(1000), {0, 0, 0, 0});
  EXPECT_EQ(close, hex("88 82 00000000 03e8"));
}

// Data of all Data events joined, and the other events in order.
struct Decoded {
  Bytes data;
  std::vector<ws::Event> controls;
};

Decoded feedInPieces(ws::FrameDecoder& d, const Bytes& wire, std::size_t piece) {
  Decoded out;
  for (std::size_t at = 0; at < wire.size(); at += piece) {
    std::vector<ws::Event> events;
    auto err = d.feed(core::ByteView(wire).subspan(at, std::min(piece, wire.size() - at)), events);
    EXPECT_FALSE(err) << err->text();
    for (auto& e : events) {
      if (e.kind == Kind::Data) {
        out.data.insert(out.data.end(), e.data.begin(), e.data.end());
      } else {
        out.controls.push_back(std::move(e));
      }
    }
  }
  return out;
}

TEST(WsDecode, LengthsFragmentsAndControlFrames) {
  Bytes big(70000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 251);
  Bytes wire = hex("82 03 616263");                              // 7-bit length
  Bytes mid = hex("02 7e 00c8");                                 // first fragment, 16-bit length 200
  mid.insert(mid.end(), big.begin(), big.begin() + 200);         //
  Bytes ping = hex("89 02 7069");                                // ping "pi" between fragments
  Bytes last = hex("80 7f 0000000000011170");                    // last fragment, 64-bit length 70000
  last.insert(last.end(), big.begin(), big.end());
  Bytes empty = hex("82 00");
  Bytes close = hex("88 04 03e8 6f6b");                          // 1000 "ok"
  for (const Bytes* part : {&mid, &ping, &last, &empty, &close}) wire.insert(wire.end(), part->begin(), part->end());

  Bytes want = bytes("abc");
  want.insert(want.end(), big.begin(), big.begin() + 200);
  want.insert(want.end(), big.begin(), big.end());
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, wire.size()}) {
    ws::FrameDecoder d;
    Decoded got = feedInPieces(d, wire, piece);
    EXPECT_EQ(got.data, want) << piece;
    ASSERT_EQ(got.controls.size(), 2u) << piece;
    EXPECT_EQ(got.controls[0].kind, Kind::Ping);
    EXPECT_EQ(got.controls[0].control, bytes("pi"));
    EXPECT_EQ(got.controls[1].kind, Kind::Close);
    EXPECT_EQ(got.controls[1].closeCode, 1000);
  }
}

TEST(WsDecode, BrokenServerFramesRefused) {
  struct Case {
    const char* wire;
    const char* says;
  };
  const Case cases[] = {
      {"82 81 00000000 61", "маскированный"},
      {"c2 01 61", "расширений"},
      {"80 01 61", "продолжение"},
      {"02 01 61 82 01 61", "новое сообщение"},
      {"09 00", "разбит"},
      {"08 02 03e8", "разбит"},
      {"0a 00", "разбит"},
      {"02 01 61 09 00", "разбит"},
      {"89 7e 007e", "125"},
      {"8a 7e 0080", "125"},
      {"88 7f 0000000000000002 03e8", "125"},
      {"88 02 0000", "недопустимым кодом 0"},
      {"88 02 03e7", "кодом 999"},
      {"88 02 03ec", "кодом 1004"},
      {"88 02 03ed", "кодом 1005"},
      {"88 02 03ee", "кодом 1006"},
      {"88 02 03f7", "кодом 1015"},
      {"88 02 07d0", "кодом 2000"},
      {"88 02 0bb7", "кодом 2999"},
      {"88 02 1388", "кодом 5000"},
      {"88 02 ffff", "кодом 65535"},
      {"83 00", "код кадра 3"},
      {"88 01 03", "одним байтом"},
      {"88 00 82 00", "после кадра закрытия"},
      {"82 7f 8000000000000000", "2^63"},
  };
  for (const Case& c : cases) {
    ws::FrameDecoder d;
    std::vector<ws::Event> events;
    auto err = d.feed(hex(c.wire), events);
    ASSERT_TRUE(err) << c.wire;
    EXPECT_NE(err->text().find(c.says), std::string::npos) << err->text();
    EXPECT_TRUE(d.feed(hex("82 01 61"), events)) << "stays refused after " << c.wire;
  }
}

TEST(WsDecode, CloseCodesAPeerMaySend) {
  for (std::uint16_t code : {1000, 1001, 1003, 1007, 1011, 1014, 3000, 4999}) {
    ws::FrameDecoder d;
    std::vector<ws::Event> events;
    Bytes frame = hex("88 02");
    core::appendU16(frame, code);
    auto err = d.feed(frame, events);
    ASSERT_FALSE(err) << code << ": " << err->text();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].closeCode, code);
  }
}

TEST(WsDecode, CloseWithoutCode) {
  ws::FrameDecoder d;
  std::vector<ws::Event> events;
  ASSERT_FALSE(d.feed(hex("88 00"), events));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::Close);
  EXPECT_FALSE(events[0].closeCode);
}

}  // namespace
