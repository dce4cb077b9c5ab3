#include "core/outbound/vless_header.hpp"

#include <gtest/gtest.h>

#include "bytes_util.hpp"

namespace {

using coretest::hex;
namespace vless = core::vless;

constexpr const char* kId = "5f0c8a3e-1d2b-4c5d-9e8f-a1b2c3d4e5f6";
constexpr const char* kIdHex = "5f0c8a3e1d2b4c5d9e8fa1b2c3d4e5f6";

TEST(VlessUserId, OnlyRealUuids) {
  auto id = vless::parseUserId(kId);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(core::Bytes(id->begin(), id->end()), hex(kIdHex));
  EXPECT_TRUE(vless::parseUserId("5F0C8A3E-1D2B-4C5D-9E8F-A1B2C3D4E5F6").ok());
  for (const char* bad : {"", "user", "5f0c8a3e1d2b4c5d9e8fa1b2c3d4e5f6", "5f0c8a3e-1d2b-4c5d-9e8f-a1b2c3d4e5f",
                          "5f0c8a3e-1d2b-4c5d-9e8f-a1b2c3d4e5f6a", "5f0c8a3e-1d2b-4c5d-9e8f_a1b2c3d4e5f6",
                          "{5f0c8a3e-1d2b-4c5d-9e8f-a1b2c3d4e5f}", "5f0c8a3e-1d2b-4c5d-9e8f-a1b2c3d4e5fg",
                          "5f0c8a3e-1d2b-4c5d-9e8f-a1b2c3d4-5f6"}) {
    auto r = vless::parseUserId(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().text().find("UUID"), std::string::npos);
  }
}

TEST(VlessRequest, HeaderBytes) {
  auto id = *vless::parseUserId(kId);
  struct Case {
    vless::Command command;
    const char* host;
    std::uint16_t port;
    std::string tail;  // after version, id and addons length
  };
  const Case cases[] = {
      {vless::Command::Tcp, "93.184.216.34", 443, "01 01bb 01 5db8d822"},
      {vless::Command::Udp, "dns.example", 53, "02 0035 02 0b 646e732e6578616d706c65"},
      {vless::Command::Tcp, "[2001:db8::1]", 8080, "01 1f90 03 20010db8000000000000000000000001"},
  };
  for (const Case& c : cases) {
    auto h = vless::requestHeader(id, c.command, core::Address::fromText(c.host), c.port);
    ASSERT_TRUE(h.ok()) << c.host;
    EXPECT_EQ(*h, hex(std::string("00") + kIdHex + "00" + c.tail)) << c.host;
  }
  EXPECT_EQ(vless::muxRequestHeader(id), hex(std::string("00") + kIdHex + "00 03"));
  EXPECT_FALSE(vless::requestHeader(id, vless::Command::Tcp, core::Address::fromText(""), 80).ok());
}

TEST(VlessResponse, HeaderThenDataInOneRead) {
  vless::ResponseReader r;
  core::Bytes in = hex("00 03 aabbcc 48 49");  // version, 3 addon bytes, then "HI"
  auto p = r.feed(in);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->done);
  EXPECT_EQ(p->consumed, 5u);
  // Once done, everything is data.
  auto later = r.feed(in);
  ASSERT_TRUE(later.ok());
  EXPECT_TRUE(later->done);
  EXPECT_EQ(later->consumed, 0u);
}

TEST(VlessResponse, ByteByByte) {
  vless::ResponseReader r;
  core::Bytes in = hex("00 02 aabb 48");
  for (std::size_t i = 0; i < 4; ++i) {
    auto p = r.feed(core::ByteView(in).subspan(i, 1));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->done, i == 3) << i;
    EXPECT_EQ(p->consumed, 1u);
  }
  auto p = r.feed(core::ByteView(in).subspan(4, 1));
  EXPECT_EQ(p->consumed, 0u);
}

TEST(VlessResponse, ShortHeaderWithoutAddons) {
  vless::ResponseReader r;
  auto p = r.feed(hex("00 00"));
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->done);
  EXPECT_EQ(p->consumed, 2u);
  EXPECT_FALSE(r.feed({}).value().consumed);
}

TEST(VlessResponse, WrongVersionRefused) {
  vless::ResponseReader r;
  auto p = r.feed(hex("01 00"));
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().text().find("версией 1"), std::string::npos);
}

}  // namespace
