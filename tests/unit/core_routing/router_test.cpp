/*
 * Checks how a list of rules picks the outbound tag for a connection. Router::create parses the
 * rules and refuses the list with a message if one is unusable; route then tries them in order and
 * returns the tag of the first match, or the fallback tag given to create. DomainMatcher is tested
 * on its own first, then port, network, address and inbound conditions, then whole rule lists as
 * the service writes them. Much of the weight lies on spelling: one host or address can be written
 * in many ways, and the choice of tunnel or direct must not depend on which was used.
 */
#include "core/routing/router.hpp"

#include <gtest/gtest.h>

namespace {

using core::routing::DomainMatcher;
using core::routing::Network;
using core::routing::RouteInput;
using core::routing::Router;
using core::routing::Rule;

// The fallback tag is "first", so in the tables below that word means no rule matched, not that
// the first rule did.
Router makeRouter(const std::vector<Rule>& rules) {
  auto r = Router::create(rules, "first");
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return std::move(*r);
}

TEST(DomainMatcher, EntryKinds) {
  struct Case {
    const char* entry;
    const char* name;
    bool want;
  };
  // A domain entry covers the name itself and names that end in a dot plus the entry, which is why
  // x.a.com matches a.com and xa.com does not. A full entry must equal the whole name. An entry
  // without a prefix is searched for as a substring, like keyword: tube is found in m.youtube.com
  // once the name is lower-cased.
  const std::vector<Case> cases = {
      {"domain:a.com", "a.com", true},
      {"domain:a.com", "x.a.com", true},
      {"domain:a.com", "y.x.A.COM", true},
      {"domain:a.com", "xa.com", false},
      {"domain:a.com", "a.com.evil", false},
      {"domain:a.com", "com", false},
      {"domain:A.Com", "a.com", true},
      {"domain:com", "a.com", true},
      {"full:a.com", "a.com", true},
      {"full:a.com", "A.com", true},
      {"full:a.com", "x.a.com", false},
      {"full:a.com", "a.co", false},
      {"regexp:^ab+\\.com$", "abbb.com", true},
      {"regexp:^ab+\\.com$", "xab.com", false},
      {"regexp:b\\.c", "ab.com", true},  // searched anywhere in the name
      {"regexp:^AB", "ab.com", false},   // the name is lower-cased, the pattern is not
      {"keyword:goo", "www.google.com", true},
      {"keyword:goo", "www.bing.com", false},
      {"tube", "m.YouTube.com", true},
      {"tube", "example.org", false},
      // A final dot names the same host, on either side.
      {"domain:a.com", "a.com.", true},
      {"domain:a.com", "x.A.com..", true},
      {"full:a.com", "a.com.", true},
      {"domain:a.com.", "x.a.com", true},
      {"full:a.com.", "a.com", true},
      {"regexp:^a\\.com$", "a.com.", true},
      {"domain:a.com", ".", false},
      {"domain:a.com", "a.com.evil.", false},
      // International names match in the form written, ASCII case aside.
      {"domain:xn--d1acpjx3f.xn--p1ai", "WWW.XN--D1ACPJX3F.XN--P1AI", true},
      {"domain:xn--d1acpjx3f.xn--p1ai", "xn--d1acpjx3f.xn--p1ai.", true},
  };
  for (const Case& c : cases) {
    auto m = DomainMatcher::create({c.entry});
    ASSERT_TRUE(m.ok()) << c.entry;
    EXPECT_EQ(m->matches(c.name), c.want) << c.entry << " vs " << c.name;
  }
}

TEST(DomainMatcher, NameLongerThanAnyDnsNameMatchesNothing) {
  // Both patterns would match 256 letters a, so the false result below comes from the length limit
  // alone. The regular expression also matches empty text, so the last check shows that an empty
  // name is turned away whatever the pattern would say.
  auto m = DomainMatcher::create({"keyword:a", "regexp:(a|b)*"});
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->matches(std::string(255, 'a')));
  EXPECT_FALSE(m->matches(std::string(256, 'a')));
  EXPECT_FALSE(m->matches(""));
}

TEST(Router, RefusesRulesItCannotUseNamingRuleAndMember) {
  struct Case {
    Rule rule;
    // The whole message is compared, so its wording, the rule number, the member name and the
    // quoted text are all fixed by this table. For a list, the quoted part is the bad item and not
    // the full value: "tcp,icmp" reports "icmp", and "53,,443" reports the empty item between the
    // commas.
    const char* want;
  };
  const std::vector<Case> cases = {
      {{.domain = {"regexp:("}, .outboundTag = "x"}, "правило 2: domain: неверное регулярное выражение \"(\""},
      {{.domain = {"full:"}, .outboundTag = "x"}, "правило 2: domain: пустой шаблон имени \"full:\""},
      {{.domain = {"geosite:cn"}, .outboundTag = "x"},
       "правило 2: domain: список сайтов \"geosite:cn\" не поддерживается"},
      {{.ip = {"10.0.0.0/33"}, .outboundTag = "x"}, "правило 2: ip: неверный адрес или префикс \"10.0.0.0/33\""},
      {{.ip = {"example.com"}, .outboundTag = "x"}, "правило 2: ip: неверный адрес или префикс \"example.com\""},
      {{.ip = {"fe80::/129"}, .outboundTag = "x"}, "правило 2: ip: неверный адрес или префикс \"fe80::/129\""},
      {{.ip = {"10.0.0.0/08"}, .outboundTag = "x"}, "правило 2: ip: неверный адрес или префикс \"10.0.0.0/08\""},
      {{.port = "70000", .outboundTag = "x"}, "правило 2: port: неверный порт или диапазон \"70000\""},
      {{.port = "2000-1000", .outboundTag = "x"}, "правило 2: port: неверный порт или диапазон \"2000-1000\""},
      {{.port = "53,,443", .outboundTag = "x"}, "правило 2: port: неверный порт или диапазон \"\""},
      {{.port = "-5", .outboundTag = "x"}, "правило 2: port: неверный порт или диапазон \"-5\""},
      {{.network = "tcp,icmp", .outboundTag = "x"}, "правило 2: network: неизвестная сеть \"icmp\""},
      {{.port = "53"}, "правило 2: нет outboundTag"},
  };
  for (const Case& c : cases) {
    // A valid rule goes first so that the broken one is number 2. This shows that messages count
    // rules from 1 and name the one at fault.
    auto r = Router::create({Rule{.outboundTag = "ok"}, c.rule}, "first");
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().text(), c.want);
  }
}

TEST(Router, PortNetworkAndAddressConditions) {
  Router r = makeRouter({
      {.port = "53,443, 1000 - 2000", .network = "udp", .outboundTag = "udp-ports"},
      {.ip = {"10.0.0.0/8", "192.168.64.0/20", "fd00::/8", "2001:db8::1"}, .outboundTag = "private"},
      {.ip = {"::/0"}, .network = "tcp, udp", .outboundTag = "any-v6"},
  });
  struct Case {
    Network network;
    const char* host;
    std::uint16_t port;
    const char* want;
  };
  const std::vector<Case> cases = {
      {Network::udp, "a.com", 53, "udp-ports"},
      {Network::udp, "a.com", 1000, "udp-ports"},
      {Network::udp, "a.com", 2000, "udp-ports"},
      {Network::udp, "a.com", 2001, "first"},
      {Network::udp, "a.com", 54, "first"},
      {Network::tcp, "a.com", 53, "first"},
      {Network::tcp, "10.255.0.1", 80, "private"},
      {Network::tcp, "11.0.0.1", 80, "first"},
      {Network::tcp, "192.168.79.255", 80, "private"},
      {Network::tcp, "192.168.80.0", 80, "first"},
      {Network::tcp, "fd12::1", 80, "private"},
      {Network::tcp, "2001:db8::1", 80, "private"},
      {Network::tcp, "2001:db8::2", 80, "any-v6"},
      {Network::udp, "::ffff:10.0.0.1", 80, "private"},  // IPv4-mapped reaches the IPv4 address
      {Network::udp, "::ffff:11.0.0.1", 80, "any-v6"},   // and is still an IPv6 address
      {Network::tcp, "10.0.0.1.example", 80, "first"},   // a name never matches an address rule
  };
  for (const Case& c : cases)
    EXPECT_EQ(r.route({.inboundTag = "in", .network = c.network, .host = c.host, .port = c.port}), c.want)
        << c.host << ":" << c.port;
}

// The rule list the service writes for sites mode, with the common rules first.
TEST(Router, ServiceRuleListFirstMatchWins) {
  // Order carries meaning here. The UDP 443 rule must stand before the site rules, or site.com
  // over UDP would go to proxy instead of block. The metrics rule must likewise precede the
  // general check-in rule, which would otherwise take metrics.local as well. The last rule catches
  // what remains of tun-in and proxy-in, so anything placed after it for those inbounds would not
  // be reached.
  Router r = makeRouter({
      {.port = "443", .network = "udp", .outboundTag = "block"},
      {.inboundTag = {"check-in"}, .domain = {"full:metrics.local"}, .outboundTag = "metrics"},
      {.inboundTag = {"check-in"}, .outboundTag = "proxy"},
      {.inboundTag = {"tun-in", "proxy-in"}, .domain = {"domain:site.com"}, .outboundTag = "proxy"},
      {.inboundTag = {"tun-in", "proxy-in"}, .ip = {"203.0.113.0/24"}, .outboundTag = "proxy"},
      {.inboundTag = {"tun-in", "proxy-in"}, .outboundTag = "direct"},
  });
  struct Case {
    RouteInput in;
    const char* want;
  };
  const std::vector<Case> cases = {
      {{.inboundTag = "proxy-in", .network = Network::udp, .host = "site.com", .port = 443}, "block"},
      {{.inboundTag = "check-in", .host = "metrics.local", .port = 80}, "metrics"},
      {{.inboundTag = "check-in", .host = "x.metrics.local", .port = 80}, "proxy"},
      {{.inboundTag = "check-in", .host = "127.0.0.1", .port = 80}, "proxy"},
      {{.inboundTag = "proxy-in", .host = "metrics.local", .port = 80}, "direct"},
      {{.inboundTag = "proxy-in", .host = "www.site.com", .port = 443}, "proxy"},
      {{.inboundTag = "tun-in", .host = "mysite.com", .port = 443}, "direct"},
      {{.inboundTag = "tun-in", .host = "203.0.113.9", .port = 443}, "proxy"},
      {{.inboundTag = "tun-in", .host = "198.51.100.9", .port = 443}, "direct"},
      {{.inboundTag = "other-in", .host = "www.site.com", .port = 443}, "first"},
  };
  for (const Case& c : cases) EXPECT_EQ(r.route(c.in), c.want) << c.in.inboundTag << " " << c.in.host;
}

TEST(Router, EitherNameMeetsDomainRulesOnlyAddressesMeetIpRules) {
  Router r = makeRouter({
      {.domain = {"domain:site.com"}, .outboundTag = "by-name"},
      {.ip = {"203.0.113.0/24"}, .outboundTag = "by-address"},
  });
  struct Case {
    const char* host;
    // Empty means that nothing was sniffed, and then the host alone decides.
    std::optional<std::string_view> sniffed;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"203.0.113.9", "www.site.com", "by-name"},    {"203.0.113.9", "other.com", "by-address"},
      {"203.0.113.9", std::nullopt, "by-address"},   {"other.com", "site.com", "by-name"},
      {"site.com", "other.com", "by-name"},          {"site.com", std::nullopt, "by-name"},
      {"other.com", "other.com", "first"},           {"198.51.100.1", std::nullopt, "first"},
      {"203.0.113.9.nip.io", std::nullopt, "first"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(r.route({.inboundTag = "in", .host = c.host, .port = 443, .sniffedName = c.sniffed}), c.want)
        << c.host << " / " << c.sniffed.value_or("-");
}

// The rules the service writes for sites mode: chosen names and ranges
// through the tunnel, everything else direct. Every way of writing a chosen
// destination must reach the tunnel, since going direct shows the visit.
TEST(Router, SitesModeChosenDestinationsInAnySpellingGoThroughTheTunnel) {
  Router r = makeRouter({
      {.port = "443", .network = "udp", .outboundTag = "block"},
      {.inboundTag = {"check-in"}, .outboundTag = "proxy"},
      {.inboundTag = {"tun-in", "proxy-in"},
       .domain = {"domain:youtube.com", "domain:xn--80ak6aa92e.com"},
       .outboundTag = "proxy"},
      {.inboundTag = {"tun-in", "proxy-in"}, .ip = {"149.154.160.0/20", "2001:b28:f23d::/48"}, .outboundTag = "proxy"},
      {.inboundTag = {"tun-in", "proxy-in"}, .outboundTag = "direct"},
  });
  struct Case {
    const char* host;
    std::optional<std::string_view> sniffed;
    // Says that the client's greeting was encrypted, so sniffed is at best an outer name. If the
    // host is an address, the flag alone is enough for proxy, even with no sniffed name. If the
    // host is itself a name, such as other.net, the flag changes nothing and the connection goes
    // direct.
    bool hidden;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"youtube.com", std::nullopt, false, "proxy"},
      {"youtube.com.", std::nullopt, false, "proxy"},
      {"WWW.YouTube.COM.", std::nullopt, false, "proxy"},
      {"XN--80AK6AA92E.com", std::nullopt, false, "proxy"},
      {"notyoutube.com", std::nullopt, false, "direct"},
      {"youtube.com.evil.net", std::nullopt, false, "direct"},
      // The requested name and the sniffed one each count.
      {"youtube.com", "other.net", false, "proxy"},
      {"other.net", "youtube.com.", false, "proxy"},
      {"other.net", "other.net", false, "direct"},
      {"203.0.113.7", "m.youtube.com", false, "proxy"},
      // Every text a resolver reads as a chosen address.
      {"149.154.167.99", std::nullopt, false, "proxy"},
      {"::ffff:149.154.167.99", std::nullopt, false, "proxy"},
      {"::ffff:959a:a763", std::nullopt, false, "proxy"},
      {"::149.154.167.99", std::nullopt, false, "proxy"},
      {"::ffff:0:149.154.167.99", std::nullopt, false, "proxy"},
      {"64:ff9b::149.154.167.99", std::nullopt, false, "proxy"},
      {"0225.0232.0247.0143", std::nullopt, false, "proxy"},
      {"0x95.0x9A.0xa7.0x63", std::nullopt, false, "proxy"},
      {"2509940579", std::nullopt, false, "proxy"},
      {"149.154.42851", std::nullopt, false, "proxy"},
      {"149.10135395", std::nullopt, false, "proxy"},
      {"2001:b28:f23d::1%eth0", std::nullopt, false, "proxy"},
      {"149.154.176.1", std::nullopt, false, "direct"},
      {"::ffff:149.154.176.1", std::nullopt, false, "direct"},
      {"0149.154.167.99", std::nullopt, false, "direct"},  // "0149" is no octal number: a name
      {"::1", std::nullopt, false, "direct"},
      // A hidden name may be a chosen one; a name the client gave itself is the
      // real one.
      {"203.0.113.7", "cloudflare-ech.com", true, "proxy"},
      {"203.0.113.7", std::nullopt, true, "proxy"},
      {"203.0.113.7", "cloudflare-ech.com", false, "direct"},
      {"other.net", "cloudflare-ech.com", true, "direct"},
  };
  for (const Case& c : cases)
    for (const char* inbound : {"tun-in", "proxy-in"})
      EXPECT_EQ(
          r.route(
              {.inboundTag = inbound, .host = c.host, .port = 443, .sniffedName = c.sniffed, .nameHidden = c.hidden}),
          c.want)
          << inbound << " " << c.host << " / " << c.sniffed.value_or("-") << (c.hidden ? " hidden" : "");
  // The service's probes never sniff; a hidden name there changes nothing.
  EXPECT_EQ(r.route({.inboundTag = "check-in", .host = "203.0.113.7", .port = 443, .nameHidden = true}), "proxy");
}

TEST(Router, AddressDestinationDoesNotReachDomainRules) {
  // The digit 1 occurs in the text of both addresses, so a matcher that looked at the raw host
  // would find it. They fall through to "first" because a host that parses as an address is kept
  // from name patterns; a1.com shows that the rule does work for names.
  Router r = makeRouter({{.domain = {"keyword:1"}, .outboundTag = "name"}});
  EXPECT_EQ(r.route({.inboundTag = "in", .host = "10.1.1.1", .port = 80}), "first");
  EXPECT_EQ(r.route({.inboundTag = "in", .host = "::1", .port = 80}), "first");
  EXPECT_EQ(r.route({.inboundTag = "in", .host = "a1.com", .port = 80}), "name");
}

TEST(Router, PrefixBoundaries) {
  struct Case {
    const char* prefix;
    const char* host;
    bool want;
  };
  const std::vector<Case> cases = {
      {"0.0.0.0/0", "255.255.255.255", true},
      {"0.0.0.0/0", "::1", false},
      {"10.64.0.0/10", "10.127.255.255", true},
      {"10.64.0.0/10", "10.128.0.0", false},
      {"10.64.0.0/10", "10.63.255.255", false},
      {"1.2.3.4", "1.2.3.4", true},
      {"1.2.3.4", "1.2.3.5", false},
      {"fe80::/10", "febf::1", true},
      {"fe80::/10", "fec0::1", false},
      {"::/0", "1.2.3.4", false},
      {"::1/128", "::1", true},
      {"::1/128", "::", false},
      {"::ffff:10.0.0.0/104", "10.1.2.3", true},  // an IPv4-mapped prefix is the IPv4 prefix
      {"::ffff:10.0.0.0/104", "::ffff:10.1.2.3", true},
      {"::ffff:10.0.0.0/104", "11.0.0.1", false},
      {"10.0.0.0/8", "::a00:1", true},  // IPv4-compatible
      {"0.0.0.0/8", "::1", false},      // loopback, not IPv4 0.0.0.1
      {"0.0.0.0/0", "::", false},
      {"10.0.0.0/8", "64:ff9b:1::a00:1", false},  // not the well-known NAT64 prefix
      {"8.0.0.0/8", "010.0.0.1", true},           // octal, as resolvers read it
      {"10.0.0.0/8", "010.0.0.1", false},
      {"127.0.0.1", "0x7f.1", true},
      {"127.0.0.1", "127.1", true},
      {"127.0.0.1", "2130706433", true},
      {"0.0.0.0/0", "4294967296", false},  // beyond 32 bits: a name
      {"0.0.0.0/0", "256.1.1.1", false},
      {"0.0.0.0/0", "1.2.3.4.", false},
      {"0.0.0.0/0", "08.1.1.1", false},
      {"0.0.0.0/0", "0x.1.1.1", false},
      {"0.0.0.0/0", "1.2.3.4.5", false},
      {"0.0.0.0/0", "1..2", false},
  };
  for (const Case& c : cases) {
    // A fresh router with a single rule is built for each row, so any tag other than "hit" means
    // that this prefix did not match.
    Router r = makeRouter({{.ip = {c.prefix}, .outboundTag = "hit"}});
    EXPECT_EQ(r.route({.inboundTag = "in", .host = c.host, .port = 1}) == "hit", c.want) << c.prefix << " " << c.host;
  }
}

}  // namespace
