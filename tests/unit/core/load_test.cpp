/*
 * Checks how config::Load turns a JSON document into typed settings and how it words a refusal.
 * The good documents come from the service's own builder, through proxyDocument, or from fixture
 * files, so a change in what the builder writes shows up here as well. The tests of accepted input
 * read the loaded fields back; the table tests take a good document, spoil one place in it and
 * look for a fragment of the error text. Those edits reach entries by index, so they depend on the
 * order of inbounds, outbounds and rules that ProxyModeDocument pins down.
 */
#include "core/config/load.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "common/files.hpp"
#include "corecfg/build.hpp"

namespace {

using Json = nlohmann::json;
namespace config = core::config;

// ASSERT cannot be used in a function that returns a value, so a file that can't be read is
// reported by name and the empty string goes on to the caller, where parsing it fails.
std::string fixture(const char* name) {
  auto text = files::readAll(text::pathFromUtf8(std::string(CORECFG_FIXTURES) + "/" + name));
  EXPECT_TRUE(text.has_value()) << name;
  return text.value_or("");
}

// The document the service builds in proxy mode for `profile`, by default
// over WebSocket with mux.
std::string proxyDocument(const char* profile = R"({"transport":"ws","path":"/vless","sni":"front.example.net"})",
                          bool mux = true) {
  // With the default profile, ip becomes the address the outbound dials and host becomes the
  // WebSocket host, while the TLS server name comes from the profile's sni. The three values
  // differ, so a mix-up between them fails ProxyModeDocument.
  corecfg::Map node = corecfg::Map::parse(R"({"code":"de1","host":"de1.example.net","ip":"203.0.113.7","port":8443})");
  // Port 40001 with the account "u" and "p" ends up in the check-in inbound, and 40002 in
  // proxy-in, which has no accounts. The arguments are positional, so swapping the two ports would
  // still compile.
  auto text = corecfg::Build(node, corecfg::Map::parse(profile), "5f0c8a3e-1d2b-4c5d-9e8f-a1b2c3d4e5f6", "proxy", 40001,
                             "u", "p", 40002, mux, {}, "", true);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : "";
}

TEST(LoadConfig, ProxyModeDocument) {
  auto c = config::Load(proxyDocument(), "json");
  ASSERT_TRUE(c.ok()) << c.error().text();

  // The size is asserted, not just expected, because the lines below index into the list. The same
  // goes for the outbounds and the rules.
  ASSERT_EQ(c->inbounds.size(), 2u);
  // std::get throws when the variant holds another type, so this line also checks that the inbound
  // was read as HTTP.
  const auto& proxy = std::get<config::HttpInbound>(c->inbounds[0].settings);
  EXPECT_EQ(proxy.tag, "proxy-in");
  EXPECT_EQ(proxy.listen, "127.0.0.1");
  EXPECT_EQ(proxy.port, 40002);
  EXPECT_TRUE(proxy.accounts.empty());
  EXPECT_TRUE(proxy.sniffing.enabled && proxy.sniffing.http && proxy.sniffing.tls && proxy.sniffing.routeOnly);
  const auto& check = std::get<config::HttpInbound>(c->inbounds[1].settings);
  EXPECT_EQ(check.port, 40001);
  ASSERT_EQ(check.accounts.size(), 1u);
  EXPECT_EQ(check.accounts[0].user, "u");
  EXPECT_EQ(check.accounts[0].pass, "p");
  EXPECT_FALSE(check.sniffing.enabled);

  ASSERT_EQ(c->outbounds.size(), 3u);
  EXPECT_EQ(c->outbounds[0].tag, "proxy");
  const auto* v = std::get_if<config::Vless>(&c->outbounds[0].settings);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->address, "203.0.113.7");
  EXPECT_EQ(v->port, 8443);
  // The first and last bytes show that the id is stored in the order of its text: "5f0c..." begins
  // with 0x5f and "...e5f6" ends with 0xf6.
  EXPECT_EQ(v->id[0], 0x5f);
  EXPECT_EQ(v->id[15], 0xf6);
  ASSERT_TRUE(v->stream.ws);
  EXPECT_EQ(v->stream.ws->path, "/vless");
  EXPECT_EQ(v->stream.ws->host, "de1.example.net");
  ASSERT_TRUE(v->stream.tls);
  EXPECT_EQ(v->stream.tls->serverName, "front.example.net");
  EXPECT_EQ(v->stream.tls->alpn, std::vector<std::string>{"http/1.1"});
  EXPECT_EQ(v->stream.tls->fingerprint, "chrome");
  EXPECT_EQ(v->stream.keepAlive.idle, 30);
  EXPECT_EQ(v->stream.keepAlive.interval, 15);
  EXPECT_TRUE(v->mux.enabled);
  EXPECT_EQ(v->mux.concurrency, 8);
  EXPECT_EQ(v->mux.xudpConcurrency, 16);
  EXPECT_EQ(v->mux.xudpProxyUDP443, "reject");
  EXPECT_TRUE(std::holds_alternative<config::Freedom>(c->outbounds[1].settings));
  EXPECT_TRUE(std::holds_alternative<config::Blackhole>(c->outbounds[2].settings));

  // Places matter here beyond this test: BrokenDocumentsNameTheMember edits rules 0, 1 and 2 by
  // index.
  ASSERT_EQ(c->rules.size(), 5u);
  EXPECT_EQ(c->rules[0].network, "udp");
  EXPECT_EQ(c->rules[0].port, "443");
  EXPECT_EQ(c->rules[0].outboundTag, "block");
  EXPECT_EQ(c->rules[1].domain, std::vector<std::string>{"full:metrics.veltovpn.invalid"});
  EXPECT_EQ(c->rules[1].outboundTag, "metrics");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments; a
  // list of one element, as for domain above, does without them.
  EXPECT_EQ(c->rules[4].inboundTag, (std::vector<std::string>{"check-in", "proxy-in"}));

  EXPECT_TRUE(c->stats && c->statsInboundUplink && c->statsInboundDownlink);
  EXPECT_EQ(c->metricsTag, "metrics");
  // The dns block is kept as JSON, so it is compared as a value and spacing doesn't matter, though
  // the order of the servers does.
  EXPECT_EQ(c->dns, Json::parse(R"({"servers":["1.1.1.1","8.8.8.8"]})"));
}

TEST(LoadConfig, PlainTcpWithoutTls) {
  Json doc = Json::parse(proxyDocument());
  // A reference into doc, so the edits below change the document that is dumped and loaded.
  Json& stream = doc["outbounds"][0]["streamSettings"];
  stream["network"] = "tcp";
  stream["security"] = "none";
  stream["tlsSettings"]["alpn"] = {7};  // not read without TLS
  auto c = config::Load(doc.dump(), "json");
  ASSERT_TRUE(c.ok()) << c.error().text();
  const auto& v = std::get<config::Vless>(c->outbounds[0].settings);
  EXPECT_FALSE(v.stream.ws);
  EXPECT_FALSE(v.stream.tls);
}

// Whatever profile the service builds from, the core takes every member it
// writes; WebSocket over TLS offers only http/1.1, plain TLS the listed ALPN.
TEST(LoadConfig, EveryStreamTheServiceBuildsLoads) {
  using Alpn = std::vector<std::string>;
  // The flags ws and tls say whether the loaded stream should hold those blocks. The alpn list is
  // compared just when tls is true, so rows without TLS leave it empty.
  struct Case {
    const char* profile;
    bool mux;
    bool ws;
    bool tls;
    Alpn alpn;
  };
  // The row with the empty profile pins the builder's defaults, WebSocket over TLS. In the third
  // row the profile lists h2 alone, and still http/1.1 is what comes out, so over WebSocket the
  // profile's list is replaced and not filtered.
  const Case cases[] = {
      {R"({})", true, true, true, {"http/1.1"}},
      {R"({"alpn":["h2","http/1.1"]})", true, true, true, {"http/1.1"}},
      {R"({"transport":"ws","alpn":["h2"]})", false, true, true, {"http/1.1"}},
      {R"({"transport":"tcp","alpn":["h2","http/1.1"]})", true, false, true, {"h2", "http/1.1"}},
      {R"({"transport":"tcp","security":"none"})", false, false, false, {}},
      {R"({"transport":"ws","security":"none","path":"/p","host":"cdn.example"})", true, true, false, {}},
  };
  for (const Case& c : cases) {
    auto loaded = config::Load(proxyDocument(c.profile, c.mux), "json");
    ASSERT_TRUE(loaded.ok()) << c.profile << ": " << loaded.error().text();
    const auto& v = std::get<config::Vless>(loaded->outbounds[0].settings);
    EXPECT_EQ(v.stream.ws.has_value(), c.ws) << c.profile;
    EXPECT_EQ(v.mux.enabled, c.mux) << c.profile;
    // Asserted, unlike the checks around it, because the branch below dereferences tls.
    ASSERT_EQ(v.stream.tls.has_value(), c.tls) << c.profile;
    if (c.tls) {
      EXPECT_EQ(v.stream.tls->alpn, c.alpn) << c.profile;
    }
  }
}

// First reads a good tunnel document field by field, then spoils its inbound in one way per row
// and expects a refusal that points at the cause.
TEST(LoadConfig, TunnelDocumentGivesTheAdapterItsSettings) {
  auto tunnel = config::Load(fixture("tunnel_ws_mux.json"), "json");
  ASSERT_TRUE(tunnel.ok()) << tunnel.error().text();
  const auto& t = std::get<config::TunInbound>(tunnel->inbounds[0].settings);
  EXPECT_EQ(t.tag, "tun-in");
  EXPECT_EQ(t.name, "Velto VPN");
  EXPECT_EQ(t.desc, "Velto VPN");
  EXPECT_EQ(t.mtu, 1500);
  EXPECT_EQ(t.gateway, (std::vector<std::string>{"172.19.0.1/30", "fdfe:dcba:9876::1/126"}));
  EXPECT_EQ(t.dns, (std::vector<std::string>{"1.1.1.1"}));
  EXPECT_EQ(t.autoSystemRoutingTable, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
  EXPECT_TRUE(t.autoOutboundsInterface);
  EXPECT_TRUE(t.sniffing.enabled && t.sniffing.http && t.sniffing.tls && t.sniffing.routeOnly);

  struct Case {
    const char* name;
    // A plain function pointer is enough, as lambdas without captures convert to it. Here edit
    // receives the first inbound, not the whole document as in BrokenDocumentsNameTheMember.
    void (*edit)(Json&);
    const char* says;
  };
  const Case cases[] = {
      {"no settings", [](Json& in) { in.erase("settings"); }, "вход tun-in: нет settings"},
      {"listen", [](Json& in) { in["listen"] = "127.0.0.1"; }, "вход tun-in: у адаптера нет listen и port"},
      {"unknown member", [](Json& in) { in["settings"]["stack"] = "system"; }, "stack"},
      {"empty name", [](Json& in) { in["settings"]["name"] = ""; }, "пустое имя адаптера"},
      {"mtu too small", [](Json& in) { in["settings"]["mtu"] = 576; }, "mtu"},
      {"gateway not a prefix", [](Json& in) { in["settings"]["gateway"] = {"172.19.0.1/33"}; }, "172.19.0.1/33"},
      {"no gateway", [](Json& in) { in["settings"]["gateway"] = Json::array(); }, "не задан ни один адрес"},
      {"dns a name", [](Json& in) { in["settings"]["dns"] = {"dns.example"}; }, "dns.example"},
      {"route not a prefix", [](Json& in) { in["settings"]["autoSystemRoutingTable"] = {"default"}; }, "default"},
      {"interface by name", [](Json& in) { in["settings"]["autoOutboundsInterface"] = "eth0"; }, "\"auto\""},
  };
  for (const Case& c : cases) {
    // Parsed anew for each row, so one row's damage doesn't carry over and hide the error the next
    // one looks for.
    Json doc = Json::parse(fixture("tunnel_ws_mux.json"));
    c.edit(doc["inbounds"][0]);
    auto loaded = config::Load(doc.dump(), "json");
    // Stops the test if the document loads, since the next line reads the error, which a
    // successful result doesn't have.
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_NE(loaded.error().text().find(c.says), std::string::npos) << c.name << ": " << loaded.error().text();
  }
}

// The xhttp message is compared whole, unlike in the tables, so any change to its wording has to
// be made here too. It says that the transport will come in the next version of the core.
TEST(LoadConfig, NextVersionFeaturesRefusedByName) {
  auto xhttp = config::Load(fixture("proxy_xhttp_dns.json"), "json");
  ASSERT_FALSE(xhttp.ok());
  EXPECT_EQ(xhttp.error().text(), "выход proxy: транспорт xhttp появится в следующей версии ядра");

  // The document itself is the one ProxyModeDocument loads, so the refusal can come from the
  // format name alone.
  auto yaml = config::Load(proxyDocument(), "yaml");
  ASSERT_FALSE(yaml.ok());
  EXPECT_NE(yaml.error().text().find("\"yaml\""), std::string::npos);
}

// Each row spoils one member of the builder's document and expects the message to lead the reader
// to that member.
TEST(LoadConfig, BrokenDocumentsNameTheMember) {
  struct Case {
    const char* name;
    // Receives the whole document, so the rows spell out the path from the root.
    void (*edit)(Json&);
    const char* says;
  };
  // An entry with a usable tag is named by it, as in "вход proxy-in.port", where "вход" is an
  // inbound and "выход" an outbound. When the tag is missing, empty or taken, the message falls
  // back to the index, as in "inbounds[1]". In the document being edited, inbound 0 is proxy-in
  // and 1 is check-in; outbound 0 is proxy, 1 is direct and 2 is the blackhole. Port 70000 is a
  // whole number but above 65535, so it gets a different message from the port given as text.
  const Case cases[] = {
      {"port as text", [](Json& d) { d["inbounds"][0]["port"] = "40002"; }, "вход proxy-in.port: ожидалось целое"},
      {"port out of range", [](Json& d) { d["inbounds"][0]["port"] = 70000; }, "вход proxy-in.port: ожидалось число"},
      {"listen by name", [](Json& d) { d["inbounds"][0]["listen"] = "localhost"; }, "вход proxy-in.listen"},
      {"accounts not a list", [](Json& d) { d["inbounds"][1]["settings"]["accounts"] = "u:p"; },
       "вход check-in.settings.accounts"},
      {"account without pass", [](Json& d) { d["inbounds"][1]["settings"]["accounts"][0].erase("pass"); },
       "accounts[0].pass: не задан"},
      {"unknown sniffer", [](Json& d) { d["inbounds"][0]["sniffing"]["destOverride"] = {"quic"}; }, "\"quic\""},
      {"unknown inbound protocol", [](Json& d) { d["inbounds"][0]["protocol"] = "socks"; },
       "вход proxy-in: неизвестный протокол \"socks\""},
      {"inbound without tag", [](Json& d) { d["inbounds"][1].erase("tag"); }, "inbounds[1]: не задан tag"},
      {"duplicate inbound tag", [](Json& d) { d["inbounds"][1]["tag"] = "proxy-in"; }, "inbounds[1]: tag \"proxy-in\""},
      {"outbound without tag", [](Json& d) { d["outbounds"][2]["tag"] = ""; }, "outbounds[2]: не задан tag"},
      {"duplicate outbound tag", [](Json& d) { d["outbounds"][2]["tag"] = "direct"; }, "outbounds[2]: tag \"direct\""},
      {"unknown outbound protocol", [](Json& d) { d["outbounds"][1]["protocol"] = "trojan"; },
       "выход direct: неизвестный протокол \"trojan\""},
      {"bad user id", [](Json& d) { d["outbounds"][0]["settings"]["vnext"][0]["users"][0]["id"] = "alice"; },
       "users[0].id: идентификатор"},
      {"flow asked", [](Json& d) { d["outbounds"][0]["settings"]["vnext"][0]["users"][0]["flow"] = "xtls-rprx"; },
       "users[0].flow"},
      {"server port as text", [](Json& d) { d["outbounds"][0]["settings"]["vnext"][0]["port"] = "443"; },
       "vnext[0].port"},
      {"two servers", [](Json& d) { d["outbounds"][0]["settings"]["vnext"].push_back(Json::object()); },
       "settings.vnext: ожидался список из одного сервера"},
      {"unknown transport", [](Json& d) { d["outbounds"][0]["streamSettings"]["network"] = "grpc"; },
       "streamSettings.network: неизвестный транспорт \"grpc\""},
      {"unknown security", [](Json& d) { d["outbounds"][0]["streamSettings"]["security"] = "reality"; },
       "streamSettings.security"},
      {"alpn with a number",
       [](Json& d) {
         // Becomes the list ["h2", 7]. The library reads braces as an object just when each
         // element is itself a pair that starts with a string.
         d["outbounds"][0]["streamSettings"]["tlsSettings"]["alpn"] = {"h2", 7};
       },
       "streamSettings.tlsSettings.alpn: ожидался список строк"},
      {"keep-alive as text", [](Json& d) { d["outbounds"][0]["streamSettings"]["sockopt"]["tcpKeepAliveIdle"] = "30"; },
       "sockopt.tcpKeepAliveIdle"},
      {"TLS check turned off",
       [](Json& d) { d["outbounds"][0]["streamSettings"]["tlsSettings"]["allowInsecure"] = true; },
       "выход proxy: streamSettings.tlsSettings: член \"allowInsecure\" не поддерживается"},
      {"TLS member unread without TLS",
       [](Json& d) {
         // Values in a tlsSettings block that isn't used are let through, as PlainTcpWithoutTls
         // shows with its alpn, but an unsupported member name in it is still refused.
         d["outbounds"][0]["streamSettings"]["security"] = "none";
         d["outbounds"][0]["streamSettings"]["tlsSettings"]["pinnedPeerCertificateChainSha256"] = {"x"};
       },
       "streamSettings.tlsSettings: член \"pinnedPeerCertificateChainSha256\""},
      {"certificates of our own",
       [](Json& d) { d["outbounds"][0]["streamSettings"]["tlsSettings"]["certificates"] = Json::array(); },
       "tlsSettings: член \"certificates\""},
      {"WebSocket headers",
       [](Json& d) {
         // The double braces make the object {"X": "1"}: the outer list holds one pair whose first
         // element is a string.
         d["outbounds"][0]["streamSettings"]["wsSettings"]["headers"] = {{"X", "1"}};
       },
       "выход proxy: streamSettings.wsSettings: член \"headers\""},
      {"WebSocket early data",
       [](Json& d) { d["outbounds"][0]["streamSettings"]["wsSettings"]["maxEarlyData"] = 2048; },
       "wsSettings: член \"maxEarlyData\""},
      {"WebSocket block on plain TCP",
       [](Json& d) {
         // The same rule as for TLS: wsSettings goes unused over tcp, yet its member names are
         // checked.
         d["outbounds"][0]["streamSettings"]["network"] = "tcp";
         d["outbounds"][0]["streamSettings"]["wsSettings"]["acceptProxyProtocol"] = true;
       },
       "wsSettings: член \"acceptProxyProtocol\""},
      {"another security block",
       [](Json& d) { d["outbounds"][0]["streamSettings"]["realitySettings"] = Json::object(); },
       "выход proxy: streamSettings: член \"realitySettings\""},
      {"socket mark", [](Json& d) { d["outbounds"][0]["streamSettings"]["sockopt"]["mark"] = 255; },
       "выход proxy: streamSettings.sockopt: член \"mark\""},
      {"mux padding", [](Json& d) { d["outbounds"][0]["mux"]["padding"] = true; },
       "выход proxy: mux: член \"padding\""},
      {"mux concurrency zero", [](Json& d) { d["outbounds"][0]["mux"]["concurrency"] = 0; }, "mux.concurrency"},
      {"rule to unknown outbound", [](Json& d) { d["routing"]["rules"][2]["outboundTag"] = "nowhere"; },
       "routing.rules[2].outboundTag: нет выхода \"nowhere\""},
      {"rule without outbound", [](Json& d) { d["routing"]["rules"][2].erase("outboundTag"); },
       "routing.rules[2].outboundTag: не задан"},
      {"rule with unsupported condition", [](Json& d) { d["routing"]["rules"][0]["protocol"] = {"bittorrent"}; },
       "routing.rules[0]: член \"protocol\""},
      {"domain as text", [](Json& d) { d["routing"]["rules"][1]["domain"] = "full:a"; }, "routing.rules[1].domain"},
      {"resolving strategy", [](Json& d) { d["routing"]["domainStrategy"] = "IPIfNonMatch"; },
       "routing.domainStrategy"},
      {"metrics tag taken", [](Json& d) { d["metrics"]["tag"] = "direct"; }, "metrics.tag"},
      {"unknown top-level member", [](Json& d) { d["reverse"] = Json::object(); }, "конфиг: член \"reverse\""},
      {"inbounds not a list", [](Json& d) { d["inbounds"] = Json::object(); }, "конфиг.inbounds: ожидался список"},
      {"no outbounds", [](Json& d) { d["outbounds"] = Json::array(); }, "нет ни одного выхода"},
      {"stats as text", [](Json& d) { d["policy"]["system"]["statsInboundUplink"] = "yes"; },
       "policy.system.statsInboundUplink"},
  };
  for (const Case& c : cases) {
    Json doc = Json::parse(proxyDocument());
    // On a mutable document operator[] creates a missing member, so if the builder stopped writing
    // a block, an edit could quietly add it. The search for the expected fragment below is what
    // ties the refusal to the intended member.
    c.edit(doc);
    auto loaded = config::Load(doc.dump(), "json");
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_NE(loaded.error().text().find(c.says), std::string::npos) << c.name << ": " << loaded.error().text();
  }
}

TEST(LoadConfig, NotJsonOrNotAnObject) {
  // "[]" and "\"x\"" are valid JSON but not objects. The byte 0xff can't occur in UTF-8, and 1e400
  // and -1e999 lie outside the range of a double, which ends near 1.8e308; the latter is nested in
  // an object to show that the range is checked there too.
  for (const char* text :
       {"", "{", "[]", "\"x\"", "{\"inbounds\": [1,]}", "{\"a\":\"\xff\"}", "1e400", "{\"a\":-1e999}"}) {
    EXPECT_FALSE(config::Load(text, "json").ok()) << text;
  }
}

// A document nesting 200000 levels is refused before anything is built.
TEST(LoadConfig, DeepNestingRefused) {
  // The text put before the brackets takes 20 bytes and opens two levels, so byte 83 in the
  // expected message, counted from one, is the 63rd bracket and opens level 65. That fits a limit
  // of 64 levels, reached long before the end of the input.
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  auto loaded = config::Load(R"({"routing":{"rules":)" + deep + "}}", "json");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().text(), "конфиг не разобран как JSON: ошибка около байта 83");
}

}  // namespace
