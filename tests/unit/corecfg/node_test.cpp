#include "corecfg/node.hpp"

#include <gtest/gtest.h>

namespace {

using corecfg::Map;

TEST(NodeRead, StringsAreTypeStrictAndEmptyMeansDefault) {
  struct Case {
    const char* json;
    const char* want;
  };
  for (auto c : std::initializer_list<Case>{
           {R"({})", "fallback"},
           {R"({"k":null})", "fallback"},
           {R"({"k":7})", "fallback"},
           {R"({"k":true})", "fallback"},
           {R"({"k":["v"]})", "fallback"},
           {R"({"k":{"v":1}})", "fallback"},
           {R"({"k":""})", "fallback"},
           {R"({"k":" "})", " "},
           {R"({"k":"v"})", "v"},
           {R"(["k","v"])", "fallback"},  // not an object at all
       }) {
    EXPECT_EQ(corecfg::readString(Map::parse(c.json), "k", "fallback"), c.want) << c.json;
  }
}

TEST(NodeRead, PortIsAnyNumberTruncatedTowardZero) {
  struct Case {
    const char* json;
    int want;
  };
  for (auto c : std::initializer_list<Case>{
           {R"({})", 443},
           {R"({"port":"8443"})", 443},
           {R"({"port":true})", 443},
           {R"({"port":null})", 443},
           {R"({"port":8443})", 8443},
           {R"({"port":8443.9})", 8443},
           {R"({"port":8.4439e3})", 8443},
           {R"({"port":1})", 1},
           {R"({"port":65535.99})", 65535},
       }) {
    auto port = corecfg::readPort(Map::parse(c.json));
    ASSERT_TRUE(port.ok()) << c.json;
    EXPECT_EQ(*port, c.want) << c.json;
  }
}

TEST(NodeRead, PortThatIsNoTcpPortIsAnError) {
  for (const char* json :
       {R"({"port":0})", R"({"port":0.9})", R"({"port":-1})", R"({"port":-0.5})", R"({"port":65536})",
        R"({"port":1e300})", R"({"port":-1e300})", R"({"port":18446744073709551615})"}) {
    auto port = corecfg::readPort(Map::parse(json));
    ASSERT_FALSE(port.ok()) << json;
    EXPECT_TRUE(port.error().text().starts_with("порт сервера вне диапазона 1–65535: ")) << port.error().text();
  }
  EXPECT_EQ(corecfg::readPort(Map::parse(R"({"port":70000})")).error().text(),
            "порт сервера вне диапазона 1–65535: 70000");
}

TEST(NodeRead, ServerAddressPrefersThePinnedIp) {
  EXPECT_EQ(corecfg::serverAddress(Map::parse(R"({"host":"a.example.net","ip":"192.0.2.1"})")), "192.0.2.1");
  EXPECT_EQ(corecfg::serverAddress(Map::parse(R"({"host":"a.example.net","ip":""})")), "a.example.net");
  EXPECT_EQ(corecfg::serverAddress(Map::parse(R"({"host":"a.example.net","ip":3232235777})")), "a.example.net");
  EXPECT_EQ(corecfg::serverAddress(Map::parse(R"({"host":"2001:db8::1"})")), "2001:db8::1");
  EXPECT_EQ(corecfg::serverAddress(Map::parse(R"({})")), "");
}

TEST(NodeRead, ProfilesKeepEveryElementInOrder) {
  EXPECT_TRUE(corecfg::readProfiles(Map::parse(R"({})")).empty());
  EXPECT_TRUE(corecfg::readProfiles(Map::parse(R"({"profiles":{"transport":"ws"}})")).empty());
  EXPECT_TRUE(corecfg::readProfiles(Map::parse(R"({"profiles":"ws"})")).empty());
  auto profiles = corecfg::readProfiles(Map::parse(R"({"profiles":["ws",{"transport":"xhttp"},3]})"));
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles[0], "ws");
  EXPECT_EQ(profiles[1], Map::parse(R"({"transport":"xhttp"})"));
}

void expectDefaults(const corecfg::Profile& p, const std::string& what) {
  EXPECT_EQ(p.transport, "ws") << what;
  EXPECT_EQ(p.security, "tls") << what;
  EXPECT_EQ(p.serverName, "node.example.net") << what;
  EXPECT_EQ(p.alpn, Map::parse(R"(["http/1.1"])")) << what;
  EXPECT_EQ(p.fingerprint, "chrome") << what;
  EXPECT_EQ(p.path, "") << what;
  EXPECT_EQ(p.host, "node.example.net") << what;
  EXPECT_EQ(p.mode, "auto") << what;
}

TEST(NodeRead, ProfileDefaults) {
  Map node = Map::parse(R"({"host":"node.example.net"})");
  for (const char* json : {
           R"({})",
           R"({"transport":"","security":"","sni":"","alpn":[],"fingerprint":"","path":"","host":"","mode":""})",
           R"({"transport":1,"security":true,"sni":[],"alpn":"h2","fingerprint":{},"path":5,"host":null,"mode":0})",
       }) {
    expectDefaults(corecfg::readProfile(node, Map::parse(json)), json);
  }
}

TEST(NodeRead, ProfileValuesWin) {
  Map node = Map::parse(R"({"host":"node.example.net"})");
  auto p = corecfg::readProfile(node, Map::parse(R"({"transport":"xhttp","security":"reality","sni":"sni.example.net",)"
                                                 R"("alpn":["h2",7],"fingerprint":"firefox","path":"/p",)"
                                                 R"("host":"cdn.example.net","mode":"packet-up","extra":1})"));
  EXPECT_EQ(p.transport, "xhttp");
  EXPECT_EQ(p.security, "reality");
  EXPECT_EQ(p.serverName, "sni.example.net");
  EXPECT_EQ(p.alpn, Map::parse(R"(["h2",7])"));  // elements copied as they are
  EXPECT_EQ(p.fingerprint, "firefox");
  EXPECT_EQ(p.path, "/p");
  EXPECT_EQ(p.host, "cdn.example.net");
  EXPECT_EQ(p.mode, "packet-up");
}

TEST(NodeRead, HostFallbacksFollowTheNodeHostOnlyWhenItIsAString) {
  auto p = corecfg::readProfile(Map::parse(R"({"host":443})"), Map::parse(R"({})"));
  EXPECT_EQ(p.serverName, "");
  EXPECT_EQ(p.host, "");
}

}  // namespace
