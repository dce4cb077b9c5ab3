#include "core/address.hpp"

#include <gtest/gtest.h>

#include "bytes_util.hpp"

namespace {

using core::Address;
using coretest::hex;

TEST(Address, LiteralsAndNames) {
  struct Case {
    const char* text;
    Address::Kind kind;
    const char* canonical;
  };
  const Case cases[] = {
      {"1.2.3.4", Address::Kind::IPv4, "1.2.3.4"},
      {"255.255.255.255", Address::Kind::IPv4, "255.255.255.255"},
      {"::1", Address::Kind::IPv6, "::1"},
      {"[::1]", Address::Kind::IPv6, "::1"},
      {"::", Address::Kind::IPv6, "::"},
      {"2001:DB8:0:0:1:0:0:1", Address::Kind::IPv6, "2001:db8::1:0:0:1"},
      {"1:2:3:4:5:6:7:8", Address::Kind::IPv6, "1:2:3:4:5:6:7:8"},
      {"fe80::", Address::Kind::IPv6, "fe80::"},
      {"1:0:2::3", Address::Kind::IPv6, "1:0:2::3"},
      {"::ffff:10.0.0.1", Address::Kind::IPv6, "::ffff:a00:1"},
      {"example.com", Address::Kind::Domain, "example.com"},
      // Not quite literals: left to the server as names rather than guessed at.
      {"1.2.3", Address::Kind::Domain, "1.2.3"},
      {"01.2.3.4", Address::Kind::Domain, "01.2.3.4"},
      {"256.1.1.1", Address::Kind::Domain, "256.1.1.1"},
      {"1.2.3.4.", Address::Kind::Domain, "1.2.3.4."},
      {"1:2:3:4:5:6:7:8:9", Address::Kind::Domain, "1:2:3:4:5:6:7:8:9"},
      {"1::2::3", Address::Kind::Domain, "1::2::3"},
      {"12345::", Address::Kind::Domain, "12345::"},
      {"1:2:3:4:5:6:7::8", Address::Kind::Domain, "1:2:3:4:5:6:7::8"},
      {":1:2", Address::Kind::Domain, ":1:2"},
  };
  for (const Case& c : cases) {
    Address a = Address::fromText(c.text);
    EXPECT_EQ(a.kind, c.kind) << c.text;
    EXPECT_EQ(a.text(), c.canonical) << c.text;
  }
}

TEST(Address, WireFormRoundTrip) {
  struct Case {
    const char* text;
    const char* wire;
  };
  const Case cases[] = {
      {"10.0.0.1", "01 0a000001"},
      {"a.io", "02 04 612e696f"},
      {"::1", "03 00000000000000000000000000000001"},
  };
  for (const Case& c : cases) {
    core::Bytes out;
    ASSERT_FALSE(core::appendAddress(out, Address::fromText(c.text)));
    EXPECT_EQ(out, hex(c.wire)) << c.text;
    out.push_back(0x99);  // whatever follows is not taken
    Address back;
    auto used = core::readAddress(out, back);
    ASSERT_TRUE(used.ok()) << c.text;
    EXPECT_EQ(*used, out.size() - 1);
    EXPECT_EQ(back, Address::fromText(c.text));
  }
}

TEST(Address, BadWireAndNames) {
  core::Bytes out;
  EXPECT_TRUE(core::appendAddress(out, Address::fromText("")));
  EXPECT_TRUE(core::appendAddress(out, Address::fromText(std::string(256, 'a'))));
  EXPECT_FALSE(core::appendAddress(out, Address::fromText(std::string(255, 'a'))));
  // An IPv4 tail belongs at the end only; before "::" the text is a name.
  for (const char* text : {"1.6.0.5::", "1:2.3.4.5::6"})
    EXPECT_EQ(Address::fromText(text).kind, Address::Kind::Domain) << text;
  for (const char* wire : {"", "01 0a0000", "02", "02 05 6161", "02 00", "03 00", "04 01020304"}) {
    Address a;
    EXPECT_FALSE(core::readAddress(hex(wire), a).ok()) << wire;
  }
}

}  // namespace
