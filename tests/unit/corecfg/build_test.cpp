#include "corecfg/build.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "common/files.hpp"

namespace {

using corecfg::Map;
using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

constexpr const char* kUser = "0123456789abcdef01234567";
constexpr const char* kPass = "fedcba9876543210fedcba98";
constexpr const char* kUUID = "5f0c8a3e-1d2b-4c5d-9e8f-a1b2c3d4e5f6";

// The arguments of one call, with the values most tests share.
struct Args {
  Map node = Map::parse(R"({"code":"de1","host":"de1.example.net","ip":"203.0.113.7","port":8443})");
  Map profile = Map::parse(R"({"transport":"ws","path":"/vless"})");
  std::string uuid = kUUID;
  corecfg::Mode mode = "tunnel";
  int checkPort = 40001;
  int proxyPort = 40002;
  bool mux = false;
  Strings sites;
  std::string adapterName;
  bool dns = false;

  base::Result<std::string> text() const {
    return corecfg::Build(node, profile, uuid, mode, checkPort, kUser, kPass, proxyPort, mux, sites, adapterName, dns);
  }
  Json doc() const {
    auto t = text();
    EXPECT_TRUE(t.ok()) << t.error().text();
    return t.ok() ? Json::parse(*t) : Json();
  }
};

Json fixture(const char* name) {
  auto text = files::readAll(text::pathFromUtf8(std::string(CORECFG_FIXTURES) + "/" + name));
  EXPECT_TRUE(text.has_value()) << name;
  return text ? Json::parse(*text) : Json();
}

// Copies, so that looking up a member a faulty document lacks fails the test
// instead of reading past the end.
Json proxyOutbound(const Json& doc) { return doc.at("outbounds").at(0); }
Json rules(const Json& doc) { return doc.at("routing").at("rules"); }

TEST(Mode, OnlyExactNamesSelectProxyOrSites) {
  using Case = std::pair<const char*, const char*>;
  for (auto [text, want] : {Case{"proxy", "proxy"}, Case{"sites", "sites"}, Case{"tunnel", "tunnel"},
                            Case{"Proxy", "tunnel"}, Case{"SITES", "tunnel"}, Case{"", "tunnel"},
                            Case{"vpn", "tunnel"}, Case{" proxy", "tunnel"}}) {
    EXPECT_EQ(corecfg::toMode(text), want) << text;
  }
}

TEST(Build, TunnelModeDocument) {
  Args a;
  a.profile = Map::parse(R"({"transport":"ws","path":"/vless","sni":"front.example.net","unknown":[1]})");
  a.mux = true;
  a.sites = {"discord.com"};  // not used outside sites mode
  auto text = a.text();
  ASSERT_TRUE(text.ok());
  // Compact, and member for member (order included) the hand-written document.
  EXPECT_EQ(*text, Json::parse(*text).dump());
  EXPECT_EQ(Json::parse(*text), fixture("tunnel_ws_mux.json"));
}

TEST(Build, ProxyModeDocument) {
  Args a;
  a.node = Map::parse(R"({"code":"nl2","host":"nl2.example.net","port":"8443","country":"NL"})");
  a.profile = Map::parse(R"({"transport":"xhttp","security":"none","path":"/x","alpn":["h2",7],)"
                         R"("fingerprint":"firefox","mode":""})");
  a.mode = "proxy";
  a.mux = true;  // xhttp gets no mux block
  a.dns = true;
  EXPECT_EQ(a.doc(), fixture("proxy_xhttp_dns.json"));
}

TEST(Build, EntryPointsAndRulesPerMode) {
  struct Case {
    const char* mode;
    bool dns;
    Strings inbounds;
    std::size_t rules;
    Strings lastTags;
    const char* lastOutbound;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"proxy", false, {"proxy-in", "check-in"}, 4, {"check-in", "proxy-in"}, "proxy"},
           {"proxy", true, {"proxy-in", "check-in"}, 5, {"check-in", "proxy-in"}, "proxy"},
           {"tunnel", false, {"tun-in", "check-in"}, 4, {"check-in", "tun-in"}, "proxy"},
           {"tunnel", true, {"tun-in", "check-in"}, 5, {"check-in", "tun-in"}, "proxy"},
           {"Proxy", false, {"tun-in", "check-in"}, 4, {"check-in", "tun-in"}, "proxy"},
           {"", false, {"tun-in", "check-in"}, 4, {"check-in", "tun-in"}, "proxy"},
           {"sites", false, {"tun-in", "check-in"}, 6, {"check-in", "tun-in"}, "direct"},
           {"sites", true, {"tun-in", "check-in"}, 7, {"check-in", "tun-in"}, "direct"},
       }) {
    Args a;
    a.mode = c.mode;
    a.dns = c.dns;
    Json doc = a.doc();
    Strings tags;
    for (const auto& in : doc["inbounds"]) tags.push_back(in["tag"]);
    EXPECT_EQ(tags, c.inbounds) << c.mode;
    ASSERT_EQ(rules(doc).size(), c.rules) << c.mode;
    for (const auto& r : rules(doc)) EXPECT_EQ(r["type"], "field") << c.mode;
    EXPECT_EQ(rules(doc).back()["inboundTag"], c.lastTags) << c.mode;
    EXPECT_EQ(rules(doc).back()["outboundTag"], c.lastOutbound) << c.mode;
    if (c.dns) {
      EXPECT_EQ(rules(doc)[3],
                (Json{{"type", "field"}, {"inboundTag", c.lastTags}, {"port", "53"}, {"outboundTag", "proxy"}}))
          << c.mode;
    }
  }
}

TEST(Build, SitesModeRules) {
  Args a;
  a.mode = "sites";
  Json doc = a.doc();
  ASSERT_EQ(rules(doc).size(), 6u);
  EXPECT_EQ(rules(doc)[3]["inboundTag"], (Strings{"check-in", "tun-in"}));
  EXPECT_EQ(rules(doc)[3]["domain"].size(), 34u);
  EXPECT_EQ(rules(doc)[3]["outboundTag"], "proxy");
  EXPECT_EQ(rules(doc)[4]["ip"].size(), 22u);
  EXPECT_EQ(rules(doc)[4]["outboundTag"], "proxy");

  a.sites = {"  Example.ORG "};
  doc = a.doc();
  ASSERT_EQ(rules(doc).size(), 5u);
  EXPECT_EQ(rules(doc)[3], (Json{{"type", "field"},
                                 {"inboundTag", {"check-in", "tun-in"}},
                                 {"domain", {"domain:example.org"}},
                                 {"outboundTag", "proxy"}}));
  EXPECT_EQ(rules(doc)[4],
            (Json{{"type", "field"}, {"inboundTag", {"check-in", "tun-in"}}, {"outboundTag", "direct"}}));

  // Blanks only: the adapter's traffic all goes direct, the probes still through the tunnel.
  a.sites = {" ", ""};
  doc = a.doc();
  ASSERT_EQ(rules(doc).size(), 4u);
  EXPECT_EQ(rules(doc)[2]["outboundTag"], "proxy");
  EXPECT_EQ(rules(doc)[3]["outboundTag"], "direct");
}

TEST(Build, ArgumentsOutsideTheirModeChangeNothing) {
  for (const char* mode : {"proxy", "tunnel"}) {
    Args a;
    a.mode = mode;
    auto plain = a.text();
    a.sites = {"youtube.com"};
    EXPECT_EQ(*a.text(), *plain) << mode;
  }
  for (const char* mode : {"sites", "tunnel"}) {
    Args a;
    a.mode = mode;
    auto plain = a.text();
    a.proxyPort = 1;
    EXPECT_EQ(*a.text(), *plain) << mode;
  }
}

TEST(Build, AdapterName) {
  Args a;
  Json settings = a.doc()["inbounds"][0]["settings"];
  EXPECT_EQ(settings["name"], "Velto VPN");
  a.adapterName = "Velto тест";
  settings = a.doc()["inbounds"][0]["settings"];
  EXPECT_EQ(settings["name"], "Velto тест");
  EXPECT_EQ(settings["desc"], "Velto VPN");
}

TEST(Build, TransportBlocks) {
  struct Case {
    const char* profile;
    bool mux;
    const char* network;
    const char* block;  // transport block expected, or nullptr
    bool muxBlock;
  };
  for (const auto& c : std::initializer_list<Case>{
           {R"({})", false, "ws", "wsSettings", false},
           {R"({"transport":"ws"})", true, "ws", "wsSettings", true},
           {R"({"transport":"xhttp"})", true, "xhttp", "xhttpSettings", false},
           {R"({"transport":"tcp"})", false, "tcp", nullptr, false},
           {R"({"transport":"tcp"})", true, "tcp", nullptr, true},
           {R"({"transport":"WS"})", false, "WS", nullptr, false},  // names compare exactly
       }) {
    Args a;
    a.profile = Map::parse(c.profile);
    a.mux = c.mux;
    Json out = proxyOutbound(a.doc());
    Json stream = out["streamSettings"];
    EXPECT_EQ(stream["network"], c.network) << c.profile;
    EXPECT_EQ(stream["sockopt"], (Json{{"tcpKeepAliveIdle", 30}, {"tcpKeepAliveInterval", 15}})) << c.profile;
    EXPECT_TRUE(stream.contains("tlsSettings")) << c.profile;
    EXPECT_EQ(stream.contains("wsSettings"), c.block != nullptr && std::string(c.block) == "wsSettings") << c.profile;
    EXPECT_EQ(stream.contains("xhttpSettings"), c.block != nullptr && std::string(c.block) == "xhttpSettings")
        << c.profile;
    EXPECT_EQ(stream.size(), c.block != nullptr ? 5u : 4u) << c.profile;
    EXPECT_EQ(out.contains("mux"), c.muxBlock) << c.profile;
  }
}

TEST(Build, EmptyProfileTakesTheNodeHost) {
  Args a;
  a.profile = Map::object();
  Json stream = proxyOutbound(a.doc())["streamSettings"];
  EXPECT_EQ(stream["security"], "tls");
  EXPECT_EQ(stream["tlsSettings"],
            (Json{{"serverName", "de1.example.net"}, {"alpn", {"http/1.1"}}, {"fingerprint", "chrome"}}));
  EXPECT_EQ(stream["wsSettings"], (Json{{"path", ""}, {"host", "de1.example.net"}}));
}

TEST(Build, ServerOfTheNode) {
  struct Case {
    const char* node;
    const char* uuid;
    Json server;
  };
  for (const auto& c : std::initializer_list<Case>{
           {R"({"host":"198.51.100.4","port":8443.9})",
            "u",
            {{"address", "198.51.100.4"}, {"port", 8443}, {"users", {{{"id", "u"}, {"encryption", "none"}}}}}},
           {R"({"host":"a.example.net","ip":"","port":"8443"})",
            "",
            {{"address", "a.example.net"}, {"port", 443}, {"users", {{{"id", ""}, {"encryption", "none"}}}}}},
       }) {
    Args a;
    a.node = Map::parse(c.node);
    a.uuid = c.uuid;
    EXPECT_EQ(proxyOutbound(a.doc())["settings"]["vnext"], Json::array({c.server})) << c.node;
  }
}

TEST(Build, Errors) {
  Args a;
  a.node = Map::parse(R"({"host":"a.example.net","port":1e300})");
  auto text = a.text();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text(), "порт сервера вне диапазона 1–65535: 1e+300");

  Args broken;
  broken.uuid = "\xff\xfe";
  text = broken.text();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text(), "строка не в кодировке UTF-8");
}

}  // namespace
