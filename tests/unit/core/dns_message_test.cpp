#include "core/dns/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes_util.hpp"

namespace {

using core::Bytes;
using coretest::hex;
namespace dns = core::dns;

TEST(DnsQuery, Bytes) {
  auto q = dns::buildQuery(0xBEEF, "Example.NET.", dns::RecordType::AAAA);
  ASSERT_TRUE(q.ok()) << q.error().text();
  EXPECT_EQ(*q, hex("beef 0100 0001 0000 0000 0000"
                    "07 4578616d706c65 03 4e4554 00 001c 0001"));
}

TEST(DnsQuery, NamesThatAreNotLabelsRefused) {
  const std::string label63(63, 'a');
  EXPECT_TRUE(dns::buildQuery(1, label63 + ".net", dns::RecordType::A).ok());
  // 4 labels of 63 and one of 1: 4*64 + 2 + the root byte is 259 > 255.
  const std::string tooLong = label63 + "." + label63 + "." + label63 + "." + label63 + ".a";
  for (std::string bad :
       {std::string(), std::string("."), std::string("a..b"), std::string(".a"), label63 + "a.net", tooLong})
    EXPECT_FALSE(dns::buildQuery(1, bad, dns::RecordType::A).ok()) << bad;
}

// Replies to the query "id 0x1234, A, www.example.net", built from pieces.
// The question sits at offset 12, so a pointer "c00c" names it.
constexpr const char* kHeaderOk = "1234 8180 0001";
constexpr const char* kQuestion = "03 777777 07 6578616d706c65 03 6e6574 00 0001 0001";

Bytes reply(const char* header, const char* counts, const std::string& rest) {
  return hex(std::string(header) + counts + kQuestion + rest);
}

TEST(DnsReply, AddressesFollowCnamesAndTakeTheSmallestTtl) {
  // www -> cdn.example.net (TTL 300), then two A records for cdn (TTL 60 and
  // 120), an A for an unrelated name and a record of another class.
  std::string answers =
      "c00c 0005 0001 0000012c 0006 03 63646e c010"      // CNAME www -> cdn.<example.net at 0x10>
      "03 6f7468 c010 0001 0001 00000005 0004 0a000001"  // other.example.net A, not ours
      "c02d 0001 0001 0000003c 0004 c0000201"            // cdn A 192.0.2.1, TTL 60
      "c02d 0001 0001 00000078 0004 c0000202"            // cdn A 192.0.2.2, TTL 120
      "c02d 0001 0003 00000001 0004 01010101";           // class CH: ignored
  auto a = dns::parseReply(reply(kHeaderOk, "0005 0000 0000", answers), 0x1234, "WWW.example.net.", dns::RecordType::A);
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(a->rcode, 0);
  ASSERT_EQ(a->addresses.size(), 2u);
  EXPECT_EQ(a->addresses[0].text(), "192.0.2.1");
  EXPECT_EQ(a->addresses[1].text(), "192.0.2.2");
  EXPECT_EQ(a->ttl, 60u);
}

TEST(DnsReply, Table) {
  struct Case {
    const char* name;
    Bytes message;
    bool ok;
    std::size_t addresses = 0;
    std::uint8_t rcode = 0;
  };
  const std::string aRecord = "c00c 0001 0001 0000003c 0004 c0000201";
  const Case cases[] = {
      {"plain A", reply(kHeaderOk, "0001 0000 0000", aRecord), true, 1},
      {"no such name", reply("1234 8183 0001", "0000 0000 0000", ""), true, 0, 3},
      {"server failure", reply("1234 8182 0001", "0000 0000 0000", ""), true, 0, 2},
      {"no data", reply(kHeaderOk, "0000 0000 0000", ""), true, 0},
      {"only a CNAME with no address", reply(kHeaderOk, "0001 0000 0000", "c00c 0005 0001 0000012c 0002 c010"), true,
       0},
      {"another id", hex("9999 8180 0001 0001 0000 0000" + std::string(kQuestion) + aRecord), false},
      {"a query, not a reply", reply("1234 0100 0001", "0001 0000 0000", aRecord), false},
      {"truncated flag", reply("1234 8380 0001", "0001 0000 0000", aRecord), false},
      {"another question", hex("1234 8180 0001 0001 0000 0000 03 777777 00 0001 0001" + aRecord), false},
      {"question for AAAA", hex("1234 8180 0001 0000 0000 0000 03 777777 07 6578616d706c65 03 6e6574 00 001c 0001"),
       false},
      {"two questions", reply("1234 8180 0002", "0000 0000 0000", ""), false},
      {"shorter than a header", hex("1234 8180 0001"), false},
      {"record cut short", reply(kHeaderOk, "0001 0000 0000", "c00c 0001 0001 0000003c 0004 c000"), false},
      {"more records than sent", reply(kHeaderOk, "0002 0000 0000", aRecord), false},
      {"A of 5 bytes", reply(kHeaderOk, "0001 0000 0000", "c00c 0001 0001 0000003c 0005 c000020100"), false},
      {"pointer to itself", reply(kHeaderOk, "0001 0000 0000", "c021 0001 0001 0000003c 0004 c0000201"), false},
      {"pointer forward", reply(kHeaderOk, "0001 0000 0000", "c040 0001 0001 0000003c 0004 c0000201"), false},
      {"pointer past the end", reply(kHeaderOk, "0001 0000 0000", "ffff 0001 0001 0000003c 0004 c0000201"), false},
      {"reserved label kind", reply(kHeaderOk, "0001 0000 0000", "80 0001 0001 0000003c 0004 c0000201"), false},
      {"CNAME loop", reply(kHeaderOk, "0001 0000 0000", "c00c 0005 0001 0000012c 0002 c00c"), true, 0},
  };
  for (const Case& c : cases) {
    auto a = dns::parseReply(c.message, 0x1234, "www.example.net", dns::RecordType::A);
    ASSERT_EQ(a.ok(), c.ok) << c.name << (a.ok() ? "" : ": " + a.error().text());
    if (!a.ok()) continue;
    EXPECT_EQ(a->addresses.size(), c.addresses) << c.name;
    EXPECT_EQ(a->rcode, c.rcode) << c.name;
  }
}

// A record's name given as a chain of pointers, each one leading two bytes
// back to the next, the last to the question's name: a chain as long as a
// real name can need is read, a longer one is refused rather than followed.
TEST(DnsReply, PointerChainsBounded) {
  for (std::size_t links : {100u, 200u}) {
    Bytes m = hex("1234 8180 0001 0002 0000 0000  01 61 00 0001 0001");  // question "a" at 12
    // A TXT record that only holds the chain.
    m.insert(m.end(), {0xC0, 0x0C, 0x00, 0x10, 0x00, 0x01, 0, 0, 0, 60});
    core::appendU16(m, static_cast<std::uint16_t>(2 * links));
    std::size_t previous = 12;
    for (std::size_t i = 0; i < links; ++i) {
      const std::size_t here = m.size();
      core::appendU16(m, static_cast<std::uint16_t>(0xC000 | previous));
      previous = here;
    }
    core::appendU16(m, static_cast<std::uint16_t>(0xC000 | previous));
    const Bytes rest = hex("0001 0001 0000003c 0004 c0000201");
    m.insert(m.end(), rest.begin(), rest.end());
    auto a = dns::parseReply(m, 0x1234, "a", dns::RecordType::A);
    if (links == 100) {
      ASSERT_TRUE(a.ok()) << a.error().text();
      EXPECT_EQ(a->addresses.size(), 1u);
    } else {
      EXPECT_FALSE(a.ok());
    }
  }
}

TEST(DnsReply, Ipv6Addresses) {
  Bytes m = hex(std::string("1234 8180 0001 0001 0000 0000 03 777777 07 6578616d706c65 03 6e6574 00 001c 0001") +
                "c00c 001c 0001 00000e10 0010 20010db8000000000000000000000001");
  auto a = dns::parseReply(m, 0x1234, "www.example.net", dns::RecordType::AAAA);
  ASSERT_TRUE(a.ok()) << a.error().text();
  ASSERT_EQ(a->addresses.size(), 1u);
  EXPECT_EQ(a->addresses[0].text(), "2001:db8::1");
  EXPECT_EQ(a->ttl, 3600u);
}

}  // namespace
