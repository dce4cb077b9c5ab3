// Texts the client puts into URLs, and which requests a proxy carries.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/encoding.hpp"
#include "api/endpoints.hpp"
#include "api/origins.hpp"
#include "api/proxy_env.hpp"
#include "api/url.hpp"

namespace {

// Sets or, with nullptr, removes a variable of this process.
void setVar(const char* name, const char* value) {
#ifdef _WIN32
  // On Windows an empty value removes the variable, so nullptr and "" have the same effect here,
  // while the other branch keeps a variable that is set but empty.
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

TEST(Encoding, PingsTextIsSortedAndEscapedForTheQuery) {
  EXPECT_EQ(api::pingsText({}), "");
  // The order of the measurements does not matter: the same set gives the same text.
  EXPECT_EQ(api::pingsText({{"nl-1", 40}, {"de-2", 35}}), "de-2:35,nl-1:40");
  // Sorted as whole entries: ":" sorts after "-".
  EXPECT_EQ(api::pingsText({{"a", 5}, {"a-b", 3}}), "a-b:3,a:5");
  // Without measurements the question mark is left out too.
  EXPECT_EQ(api::path::config({}), "/config");
  EXPECT_EQ(api::path::config({{"nl-1", 40}, {"de-2", 35}}), "/config?pings=de-2%3A35%2Cnl-1%3A40");
}

TEST(Encoding, QueryAndPathSegments) {
  // In a query a blank becomes "+", so a real plus has to be written as %2B. In a path segment,
  // tested below, the blank becomes %20 instead.
  EXPECT_EQ(api::queryEscape("a b+c/d~e_f.g-h"), "a+b%2Bc%2Fd~e_f.g-h");
  // Escaping goes byte by byte over UTF-8: four letters of two bytes each give eight escapes.
  EXPECT_EQ(api::queryEscape("Ноут"), "%D0%9D%D0%BE%D1%83%D1%82");
  // With its slash escaped, ".." stays inside one segment and cannot climb to another path.
  EXPECT_EQ(api::pathEscape("a b/../c?d#e%"), "a%20b%2F..%2Fc%3Fd%23e%25");
  EXPECT_EQ(api::path::access("Slot_1-a", "/share/cancel"), "/accesses/Slot_1-a/share/cancel");
  // Only the id is escaped. The action after it is appended as it stands, so its slashes still
  // separate segments.
  EXPECT_EQ(api::path::access("x/y", "/take"), "/accesses/x%2Fy/take");
  EXPECT_EQ(api::path::revokeDevice(12), "/devices/12/revoke");
  EXPECT_EQ(api::path::version("0.3.29 beta"), "/version?current=0.3.29+beta&platform=windows");
}

TEST(Url, TakesApartWhatTheClientNeeds) {
  auto u = api::parseUrl("https://API.Example.test:8443/api/app/config?pings=a%3A1#frag");
  ASSERT_TRUE(u);
  // The host comes out in lower case, while the target keeps the query's escapes untouched and
  // loses the fragment, which is not sent to a server.
  EXPECT_EQ(u->host, "api.example.test");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->target, "/api/app/config?pings=a%3A1");
  auto v6 = api::parseUrl("https://[::1]/x");
  ASSERT_TRUE(v6);
  // The brackets belong to the URL's syntax and not to the host; joinHostPort puts them back where
  // a port follows an address with colons.
  EXPECT_EQ(v6->host, "::1");
  // No port in the text means the default one for https.
  EXPECT_EQ(v6->port, 443);
  EXPECT_EQ(api::joinHostPort("::1", 443), "[::1]:443");
  // Ports must lie in 1 to 65535, and a host is required. Blanks and line breaks are refused
  // because the target goes into the request line, where a line break would start a header of its
  // own.
  for (const char* bad : {"ftp://h/", "https://", "https://h:0/", "https://h:99999/", "https://h/a b",
                          "https://h/\r\nX: y", "https://[::1/", "h:443"}) {
    EXPECT_FALSE(api::parseUrl(bad)) << bad;
  }
}

TEST(ProxyEnvironment, WhichRequestsGoDirect) {
  // A proxy given without a scheme is taken as plain HTTP. In the list of exceptions, blanks
  // around an entry and empty entries are skipped.
  auto s = api::proxySettingsFrom("proxy.corp.test:3128",
                                  " .internal.test, example.test "
                                  ",10.0.0.0/8,[fd00::1]:443, build.test:8443,,");
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->proxy);
  EXPECT_EQ(s->proxy->host, "proxy.corp.test");
  EXPECT_EQ(s->proxy->port, 3128);
  EXPECT_EQ(s->authorization, "");
  struct Case {
    const char* host;
    std::uint16_t port;
    bool direct;
  };
  const std::vector<Case> cases = {
      {"api.veltovpn.net", 443, false}, {"a.internal.test", 443, true},  {"internal.test", 443, false},
      {"example.test", 443, true},      {"www.example.test", 443, true}, {"badexample.test", 443, false},
      {"10.1.2.3", 443, true},          {"11.1.2.3", 443, false},        {"fd00::1", 443, true},
      {"fd00::1", 8443, false},         {"build.test", 8443, true},      {"build.test", 443, false},
      {"127.0.0.1", 443, true},         {"localhost", 8443, true},       {"::1", 443, true},
  };
  for (const auto& tc : cases) EXPECT_EQ(api::goesDirect(*s, tc.host, tc.port), tc.direct) << tc.host << ":" << tc.port;

  auto everything = api::proxySettingsFrom("http://p.test:8080", "*");
  EXPECT_TRUE(api::goesDirect(*everything, "api.veltovpn.net", 443));
  // An empty proxy text is a valid setting that means no proxy. It differs from the unusable texts
  // in the next test, which give no settings at all.
  auto none = api::proxySettingsFrom("", "");
  EXPECT_TRUE(api::goesDirect(*none, "api.veltovpn.net", 443));
}

TEST(ProxyEnvironment, OnlyHttpProxies) {
  EXPECT_FALSE(api::proxySettingsFrom("socks5://127.0.0.1:1080", ""));
  EXPECT_FALSE(api::proxySettingsFrom("https://127.0.0.1:3128", ""));
  EXPECT_FALSE(api::proxySettingsFrom("http://:3128", ""));
  auto withUser = api::proxySettingsFrom("http://u:p@127.0.0.1:3128", "");
  ASSERT_TRUE(withUser);
  // The user and password leave the address and become a ready header value: "dTpw" is Base64 for
  // "u:p".
  EXPECT_EQ(withUser->authorization, "Basic dTpw");
  EXPECT_EQ(withUser->proxy->port, 3128);
}

TEST(ProxyEnvironment, ReadFromTheStandardVariables) {
  // The upper-case name is removed before the lower-case one is set. Windows ignores case in
  // variable names, so there the opposite order would erase the value just written.
  setVar("HTTPS_PROXY", nullptr);
  setVar("https_proxy", "http://127.0.0.1:3128");
  setVar("NO_PROXY", nullptr);
  setVar("no_proxy", ".corp.test");
  auto s = api::proxySettingsFromEnvironment();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->proxy);
  EXPECT_EQ(s->proxy->port, 3128);
  EXPECT_TRUE(api::goesDirect(*s, "git.corp.test", 443));
  // With both spellings set, the upper-case one wins: the port is now 8080 and not 3128.
  setVar("HTTPS_PROXY", "127.0.0.1:8080");
  EXPECT_EQ(api::proxySettingsFromEnvironment()->proxy->port, 8080);
  // The variables belong to the whole process, so they are removed before another test can read
  // them.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "no_proxy"}) setVar(name, nullptr);
  EXPECT_FALSE(api::proxySettingsFromEnvironment()->proxy);
}

TEST(Origins, TheEnvironmentOverridesTheBuildsOrigins) {
  setVar("VELTOVPN_API_ORIGIN", "https://127.0.0.1:8443/");
  setVar("VELTOVPN_SITE_ORIGIN", "https://127.0.0.1:8444");
  // The slash at the end is dropped, so that a path starting with "/" can be appended without
  // doubling it.
  EXPECT_EQ(api::apiOrigin(), "https://127.0.0.1:8443");
  EXPECT_EQ(api::siteOrigin(), "https://127.0.0.1:8444");
  setVar("VELTOVPN_API_ORIGIN", nullptr);
  setVar("VELTOVPN_SITE_ORIGIN", nullptr);
  // Only the names are read here; nothing is sent to the build's own origins.
  EXPECT_TRUE(api::apiOrigin().starts_with("https://"));
  EXPECT_TRUE(api::siteOrigin().starts_with("https://"));
}

}  // namespace
