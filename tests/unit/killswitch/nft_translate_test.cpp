#include "killswitch/nft_translate.hpp"

#include <gtest/gtest.h>

#include "killswitch/killswitch.hpp"
#include "killswitch/netsh_args.hpp"
#include "killswitch/nft_firewall.hpp"

namespace {

using killswitch::Args;
using killswitch::ToolRun;
using killswitch::nft::NamedRule;
using killswitch::nft::Table;

const std::string kService(killswitch::kServiceRule);
const std::string kAdapter(killswitch::kAdapterRule);
const std::string kLocal(killswitch::kLocalNetworkRule);

const std::string kChain = "add chain inet veltovpn output { type filter hook output priority filter; }\n";
const std::string kBaseRules =
    "add rule inet veltovpn output oifname \"lo\" accept\n"
    "add rule inet veltovpn output icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } "
    "accept\n";
const std::string kCreate = "add table inet veltovpn\n" + kChain + kBaseRules;
const std::string kCreateBlocking =
    "add table inet veltovpn\n"
    "add chain inet veltovpn output { type filter hook output priority filter; policy drop; }\n" +
    kBaseRules;
const std::string kRemoveTable = "add table inet veltovpn\ndelete table inet veltovpn\n";
const std::string kNoRule = "нет правил, подходящих под условия";

std::string rule(const std::string& match, const std::string& name) {
  return "add rule inet veltovpn output " + match + " accept comment \"" + name + "\"\n";
}

// Enabled: blocking, two rules for the adapter, one for the service.
const Table kEnabled{true, {{4, kService}, {5, kAdapter}, {6, kAdapter}}};
const Table kOnlyAdapterAccepting{false, {{5, kAdapter}, {6, kAdapter}}};
const Table kEmptyAccepting{false, {}};
const Table kEmptyBlocking{true, {}};

struct Case {
  const char* what;
  Args args;
  std::optional<Table> table;
  std::string script;
  bool ok;
  std::string output;
};

TEST(NftTranslate, NetshCommandsBecomeChangesOfOurTable) {
  const std::vector<Case> cases = {
      {"program rule creates the table", killswitch::allowProgramArgs(kService, R"(C:\Program Files\x.exe)"),
       std::nullopt, kCreate + rule("meta mark 0x76656c74", kService), true, "ОК."},
      {"program rule into the table", killswitch::allowProgramArgs(kService, "/usr/bin/veltovpn-service"), kEnabled,
       kChain + rule("meta mark 0x76656c74", kService), true, "ОК."},
      {"adapter addresses by family", killswitch::allowFromArgs(kAdapter, "172.19.0.1,fdfe:dcba:9876::1"),
       kEmptyAccepting,
       kChain + rule("ip saddr { 172.19.0.1 }", kAdapter) + rule("ip6 saddr { fdfe:dcba:9876::1 }", kAdapter), true,
       "ОК."},
      {"local network with keywords", killswitch::allowToArgs(kLocal, killswitch::kLocalDestinations), kEnabled,
       kChain + rule("fib daddr type { local, broadcast }", kLocal) + rule("udp sport 68 udp dport 67", kLocal) +
           rule("udp sport 546 udp dport 547", kLocal) +
           rule("ip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 224.0.0.0/4, "
                "255.255.255.255 }",
                kLocal) +
           rule("ip6 daddr { fe80::/10, ff00::/8 }", kLocal),
       true, "ОК."},
      {"block without table", killswitch::outboundPolicyArgs(true), std::nullopt, kCreateBlocking, true, "ОК."},
      {"block in table", killswitch::outboundPolicyArgs(true), kOnlyAdapterAccepting,
       "add chain inet veltovpn output { type filter hook output priority filter; policy drop; }\n", true, "ОК."},
      {"allow with rules left", killswitch::outboundPolicyArgs(false), kEnabled,
       "add chain inet veltovpn output { type filter hook output priority filter; policy accept; }\n", true, "ОК."},
      {"allow without rules removes the table", killswitch::outboundPolicyArgs(false), kEmptyBlocking, kRemoveTable,
       true, "ОК."},
      {"allow without table still asks nft", killswitch::outboundPolicyArgs(false), std::nullopt, kRemoveTable, true,
       "ОК."},
      {"delete every rule of the name", killswitch::deleteRuleArgs(kAdapter), kEnabled,
       "delete rule inet veltovpn output handle 5\ndelete rule inet veltovpn output handle 6\n", true,
       "Удалено правил: 2."},
      {"delete the last rule of an allowing table", killswitch::deleteRuleArgs(kAdapter), kOnlyAdapterAccepting,
       "delete table inet veltovpn\n", true, "Удалено правил: 2."},
      {"delete the last rule of a blocking table", killswitch::deleteRuleArgs(kService), Table{true, {{4, kService}}},
       "delete rule inet veltovpn output handle 4\n", true, "Удалено правил: 1."},
      {"delete a missing rule", killswitch::deleteRuleArgs(kLocal), kEnabled, "", false, kNoRule},
      {"delete a missing rule tidies an empty table", killswitch::deleteRuleArgs(kLocal), kEmptyAccepting,
       "delete table inet veltovpn\n", false, kNoRule},
      {"delete without table", killswitch::deleteRuleArgs(kService), std::nullopt, "", false, kNoRule},
      {"show a present rule", killswitch::showRuleArgs(kService), kEnabled, "", true, "Имя правила: " + kService},
      {"show a missing rule", killswitch::showRuleArgs(kLocal), kEnabled, "", false, kNoRule},
      {"show without table", killswitch::showRuleArgs(kService), std::nullopt, "", false, kNoRule},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto step = killswitch::nft::translate(c.args, c.table);
    EXPECT_EQ(step.script, c.script);
    EXPECT_EQ(step.answer.ok, c.ok);
    EXPECT_EQ(step.answer.output, c.output);
  }
}

// Anything but the kill switch's own lists is refused without touching nft,
// and nothing that is not an address or a plain name reaches the script.
TEST(NftTranslate, RefusesWhatItDoesNotUnderstand) {
  auto add = [](std::vector<std::string> extra) {
    Args a = {"advfirewall", "firewall", "add", "rule", "name=x"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  const std::vector<std::pair<const char*, Args>> cases = {
      {"empty", {}},
      {"other tool area", {"advfirewall", "reset"}},
      {"other policy", {"advfirewall", "set", "allprofiles", "firewallpolicy", "allowinbound,allowoutbound"}},
      {"other verb", {"advfirewall", "firewall", "set", "rule", "name=x"}},
      {"no name", {"advfirewall", "firewall", "delete", "rule", "dir=out"}},
      {"delete with more", {"advfirewall", "firewall", "delete", "rule", "name=x", "dir=out"}},
      {"inbound", add({"dir=in", "action=allow", "enable=yes", "program=p", "profile=any"})},
      {"block action", add({"dir=out", "action=block", "enable=yes", "program=p", "profile=any"})},
      {"no profile", add({"dir=out", "action=allow", "enable=yes", "program=p"})},
      {"twice the same key", add({"dir=out", "action=allow", "enable=yes", "program=p", "program=q", "profile=any"})},
      {"not key=value", add({"dir=out", "action=allow", "enable=yes", "program", "profile=any"})},
      {"unknown key", add({"dir=out", "action=allow", "enable=yes", "program=p", "profile=any", "service=x"})},
      {"program and address",
       add({"dir=out", "action=allow", "enable=yes", "program=p", "remoteip=10.0.0.1", "profile=any"})},
      {"empty program", add({"dir=out", "action=allow", "enable=yes", "program=", "profile=any"})},
      {"local without remote any", add({"dir=out", "action=allow", "enable=yes", "localip=10.0.0.1", "profile=any"})},
      {"host name", killswitch::allowToArgs("x", "example.com")},
      {"script in address", killswitch::allowToArgs("x", "10.0.0.1 }; flush ruleset; {")},
      {"empty address", killswitch::allowToArgs("x", "10.0.0.1,")},
      {"keyword as source", killswitch::allowFromArgs("x", "dhcp")},
      {"quote in name", killswitch::allowToArgs("a\" drop; \"", "10.0.0.1")},
      {"line feed in name", killswitch::deleteRuleArgs("a\nflush ruleset")},
      {"empty name", killswitch::showRuleArgs("")},
  };
  for (const auto& [what, args] : cases) {
    SCOPED_TRACE(what);
    auto step = killswitch::nft::translate(args, kEnabled);
    EXPECT_EQ(step.script, "");
    EXPECT_FALSE(step.answer.ok);
    EXPECT_FALSE(step.answer.output.empty());
  }
}

TEST(NftListing, ReadsPolicyAndNamedRulesOfOurChainOnly) {
  // As printed by nft 1.0.6, with a chain and a rule of another table added.
  const char* listing = R"({"nftables": [
    {"metainfo": {"version": "1.0.6", "release_name": "Lester Gooch #5", "json_schema_version": 1}},
    {"table": {"family": "inet", "name": "veltovpn", "handle": 1}},
    {"chain": {"family": "inet", "table": "veltovpn", "name": "output", "handle": 1, "type": "filter",
               "hook": "output", "prio": 0, "policy": "drop"}},
    {"chain": {"family": "inet", "table": "other", "name": "output", "policy": "accept"}},
    {"rule": {"family": "inet", "table": "veltovpn", "chain": "output", "handle": 2,
              "expr": [{"match": {"op": "==", "left": {"meta": {"key": "oifname"}}, "right": "lo"}}, {"accept": null}]}},
    {"rule": {"family": "inet", "table": "veltovpn", "chain": "output", "handle": 4,
              "comment": "Velto VPN — служба", "expr": []}},
    {"rule": {"family": "inet", "table": "other", "chain": "output", "handle": 9, "comment": "Velto VPN — служба"}},
    {"rule": {"family": "inet", "table": "veltovpn", "chain": "output", "handle": 7,
              "comment": "Velto VPN \u2014 \u043b\u043e\u043a\u0430\u043b\u044c\u043d\u0430\u044f \u0441\u0435\u0442\u044c"}}
  ]})";
  auto parsed = killswitch::nft::parseListing(listing);
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(parsed.value());
  const Table& t = *parsed.value();
  EXPECT_TRUE(t.blocksOutbound);
  ASSERT_EQ(t.rules.size(), 2u);
  EXPECT_EQ(t.rules[0].handle, 4);
  EXPECT_EQ(t.rules[0].name, kService);
  EXPECT_EQ(t.rules[1].handle, 7);
  EXPECT_EQ(t.rules[1].name, kLocal);

  auto noChain = killswitch::nft::parseListing(R"({"nftables": [{"table": {"family": "inet", "name": "veltovpn"}}]})");
  ASSERT_TRUE(noChain);
  EXPECT_FALSE(noChain.value());
  EXPECT_FALSE(killswitch::nft::parseListing("Error: No such file or directory"));
  EXPECT_FALSE(killswitch::nft::parseListing(R"({"nftables": {}})"));
}

// The tool lists the table, then applies the worked-out script, and answers
// like netsh.
struct FakeNft {
  std::vector<std::pair<Args, std::string>> calls;
  ToolRun listing{false, "Error: No such file or directory"};
  ToolRun applied{true, ""};

  killswitch::NftFirewall tool() {
    return killswitch::NftFirewall([this](const Args& args, std::string_view input) {
      calls.emplace_back(args, std::string(input));
      return args == killswitch::nft::listArgs() ? listing : applied;
    });
  }
};

const std::string kEnabledListing = R"({"nftables": [
  {"chain": {"family": "inet", "table": "veltovpn", "name": "output", "policy": "drop"}},
  {"rule": {"family": "inet", "table": "veltovpn", "chain": "output", "handle": 4, "comment": "Velto VPN — служба"}}
]})";

TEST(NftFirewall, ListsThenAppliesOneScript) {
  FakeNft nft;
  auto tool = nft.tool();
  ToolRun r = tool.run(killswitch::allowProgramArgs(kService, "/x"));
  EXPECT_TRUE(r.ok);
  using Calls = std::vector<std::pair<Args, std::string>>;
  EXPECT_EQ(nft.calls, (Calls{{{"-j", "list", "table", "inet", "veltovpn"}, ""},
                              {{"-f", "-"}, kCreate + rule("meta mark 0x76656c74", kService)}}));

  nft.calls.clear();
  nft.listing = {true, kEnabledListing};
  r = tool.run(killswitch::showRuleArgs(kService));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(nft.calls.size(), 1u);

  r = tool.run(killswitch::deleteRuleArgs(kService));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(nft.calls.back(),
            (std::pair<Args, std::string>{{"-f", "-"}, "delete rule inet veltovpn output handle 4\n"}));
}

TEST(NftFirewall, FailuresOfNftReachTheCaller) {
  FakeNft nft;
  auto tool = nft.tool();
  nft.applied = {false, "Error: Could not process rule: Operation not permitted\n"};
  ToolRun r = tool.run(killswitch::outboundPolicyArgs(true));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.output, "Error: Could not process rule: Operation not permitted\n");

  // nft missing: the listing and the change both fail to start.
  nft.listing = {};
  nft.applied = {};
  r = tool.run(killswitch::outboundPolicyArgs(false));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.output, "");

  nft.listing = {true, "not json"};
  nft.calls.clear();
  r = tool.run(killswitch::outboundPolicyArgs(true));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(nft.calls.size(), 1u);
}

}  // namespace
