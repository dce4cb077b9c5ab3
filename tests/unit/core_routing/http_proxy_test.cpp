/*
 * Checks how the head of a proxy request becomes a target, a rewritten upstream head, a body
 * framing and a keep-alive flag, and how Basic proxy credentials are matched against accounts. Raw
 * bytes pass through the real RequestReader in headOf, and proxyRequest hands the parsed head to
 * readProxyRequest. A row that expects a refusal therefore also checks that the reader took the
 * head, so the refusal belongs to the later step. The tests share no state; tables of cases carry
 * most of the rules.
 */
#include "core/inbound/http_proxy.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "core/inbound/proxy_auth.hpp"

namespace {

using core::http::BodyFraming;
using core::http::ProxyRequest;
using core::http::RequestHead;
using core::http::RequestReader;

// The bytes must hold a whole head, since they are fed once. EXPECT stands here because ASSERT
// cannot be used in a function that returns a value; after a failed parse the test goes on with
// whatever head() gives. The head is returned by value, as the reader dies with this call.
RequestHead headOf(const std::string& bytes) {
  RequestReader r;
  EXPECT_EQ(r.feed(bytes), RequestReader::Status::complete) << bytes;
  return r.head();
}

base::Result<ProxyRequest> proxyRequest(const std::string& bytes) {
  return core::http::readProxyRequest(headOf(bytes));
}

// The target comes from the request line alone. Case and a trailing dot are kept, IPv6 brackets
// are taken off, and a missing or empty port means 80, for CONNECT too. An IPv6 address without
// brackets is refused, because its last colon could belong to the address or the port.
TEST(ProxyRequest, ConnectTargets) {
  struct Case {
    const char* target;
    const char* host;  // nullptr: refused
    std::uint16_t port;
  };
  // The older IPv4 rows work out as follows: 010 is octal for 8, 0x7f.1 is 127 followed by a last
  // part that fills the other three bytes, and 2130706433 is 127 * 2^24 + 1, so both of these
  // become 127.0.0.1.
  const std::vector<Case> cases = {
      {"a.test:443", "a.test", 443},
      {"A.com:8443", "A.com", 8443},
      {"1.2.3.4:65535", "1.2.3.4", 65535},
      {"[::1]:8443", "::1", 8443},
      {"[2001:db8::1]", "2001:db8::1", 80},
      {"a.test", "a.test", 80},
      {"a.test:", "a.test", 80},
      {"a.test:0", nullptr, 0},
      {"a.test:65536", nullptr, 0},
      {"a.test:+80", nullptr, 0},
      {":443", nullptr, 0},
      {"[::1", nullptr, 0},
      {"[::1]x", nullptr, 0},
      {"[a.test]:443", nullptr, 0},
      {"::1:443", nullptr, 0},
      {"user@a.test:443", nullptr, 0},
      {"a.test/x:443", nullptr, 0},
      // The older IPv4 forms a resolver still reads go on as the address they name.
      {"010.0.0.1:443", "8.0.0.1", 443},
      {"0x7f.1:443", "127.0.0.1", 443},
      {"2130706433:443", "127.0.0.1", 443},
      {"[::ffff:1.2.3.4]:443", "::ffff:1.2.3.4", 443},
      {"youtube.com.:443", "youtube.com.", 443},
  };
  for (const Case& c : cases) {
    // Host names another machine on purpose: a target taken from it would fail the comparison
    // below.
    auto r = proxyRequest(std::string("CONNECT ") + c.target + " HTTP/1.1\r\nHost: other.com\r\n\r\n");
    if (c.host == nullptr) {
      EXPECT_FALSE(r.ok()) << c.target;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.target << ": " << r.error().text();
    EXPECT_TRUE(r->tunnel);
    EXPECT_EQ(r->target.host, c.host);
    EXPECT_EQ(r->target.port, c.port) << c.target;
    // A tunnel relays the client's own bytes, so no request head may be sent ahead of them.
    EXPECT_EQ(r->upstreamHead, "");
  }
  // One byte over the limit of 255. Comparing the message shows that the length caused the refusal
  // and not some other check.
  std::string longName(256, 'a');
  auto r = proxyRequest("CONNECT " + longName + ":443 HTTP/1.1\r\n\r\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "имя узла назначения длиннее 255 байт");
}

// The URL wins over the Host field: a new Host is put first, with the port because 8080 is not the
// default, and the client's wrong.com disappears. The fragment is cut off but the query stays.
// Proxy-Authorization must go, or the origin would see the proxy's credentials.
TEST(ProxyRequest, AbsoluteFormGoesUpstreamInOriginFormWithoutHopByHopFields) {
  auto r = proxyRequest(
      "GET http://Site.com:8080/path?q=1#frag HTTP/1.1\r\n"
      "User-Agent: t\r\n"
      "Host: wrong.com\r\n"
      "Proxy-Connection: keep-alive\r\n"
      "Proxy-Authorization: Basic dTpw\r\n"
      "Connection: keep-alive, X-Secret\r\n"
      "x-secret: 1\r\n"
      "TE: trailers\r\n"
      "Upgrade: websocket\r\n"
      "Trailers: x\r\n"
      "Keep-Alive: timeout=5, max=100\r\n"
      "Expect: 100-continue\r\n"
      "Trailer: Expires\r\n"
      "Accept: */*\r\n\r\n");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_FALSE(r->tunnel);
  EXPECT_EQ(r->target.host, "Site.com");
  EXPECT_EQ(r->target.port, 8080);
  // The whole head is compared, so a leaked field, a lost one or a changed order fails. X-Secret
  // goes because Connection names it, though it is written in another case; Expect and Trailer are
  // meant for the origin and stay.
  EXPECT_EQ(r->upstreamHead,
            "GET /path?q=1 HTTP/1.1\r\n"
            "Host: Site.com:8080\r\n"
            "User-Agent: t\r\n"
            "Expect: 100-continue\r\n"
            "Trailer: Expires\r\n"
            "Accept: */*\r\n\r\n");
  EXPECT_EQ(r->body.kind, BodyFraming::Kind::none);
  // Keep-alive describes the client's connection, so it is still reported although the fields that
  // asked for it were removed from the upstream head.
  EXPECT_TRUE(r->keepAlive);
}

// Connection may name every other field, in any case and in several fields;
// all of them go, the framing and Host stay.
TEST(ProxyRequest, FieldsNamedByConnectionGoWhereverTheyStand) {
  std::string fields;
  std::string named;
  // Even numbers are named by Connection and odd ones are not. Multiples of four are named in
  // lower case, so the list begins x-f0, X-F2, x-f4. With the four fields added below, the head
  // has 94 fields and stays under the cap of 100.
  for (int i = 0; i < 90; ++i) {
    fields += "X-F" + std::to_string(i) + ": v\r\n";
    if (i % 2 == 0) named += (named.empty() ? "" : ", ") + std::string(i % 4 == 0 ? "x-f" : "X-F") + std::to_string(i);
  }
  // The second connection field ends in empty list items, which must do no harm, and names
  // content-length, which must survive: without it the server could not tell where the body ends.
  auto r = proxyRequest("POST http://a.test/ HTTP/1.1\r\n" + fields + "Connection: " + named +
                        "\r\nconnection: KEEP-ALIVE, content-length,,\r\nContent-Length: 0\r\nKeep-Alive: 5\r\n\r\n");
  ASSERT_TRUE(r.ok()) << r.error().text();
  std::string want = "POST / HTTP/1.1\r\nHost: a.test\r\n";
  for (int i = 1; i < 90; i += 2) want += "X-F" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(r->upstreamHead, want + "Content-Length: 0\r\n\r\n");
}

// The upstream head gains a Host field; it must still fit what a reader takes.
TEST(ProxyRequest, UpstreamHeadStaysWithinTheLimits) {
  std::string fields;
  // Starting at 1 makes one field fewer than the cap, which leaves room for exactly one more in
  // each request below.
  for (std::size_t i = 1; i < core::http::kMaxHeaderFields; ++i) fields += "X: v\r\n";
  // Host and 99 others make 100. The client's Host is replaced and not added to, so the count
  // stays at the cap.
  EXPECT_TRUE(proxyRequest("GET http://a.test/ HTTP/1.1\r\nHost: b\r\n" + fields + "\r\n").ok());
  // Here the 100 fields include no Host. The reader still accepts them, but the added Host would
  // make 101, so the rewrite has to refuse.
  auto r = proxyRequest("GET http://a.test/ HTTP/1.1\r\nX: v\r\n" + fields + "\r\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "в заголовке запроса больше 100 полей");
}

// The scheme is matched in any case and sets the default port, 80 or 443. An empty path becomes
// "/", also in front of a bare query, except for OPTIONS, where it becomes "*" and asks about the
// server as a whole. The client's HTTP version is kept.
TEST(ProxyRequest, UrlForms) {
  struct Case {
    const char* requestLine;
    const char* host;  // nullptr: refused
    std::uint16_t port;
    const char* upstreamLine;
  };
  const std::vector<Case> cases = {
      {"GET http://a.test HTTP/1.1", "a.test", 80, "GET / HTTP/1.1"},
      {"GET HTTP://a.test?x HTTP/1.0", "a.test", 80, "GET /?x HTTP/1.0"},
      {"GET https://a.test/ HTTP/1.1", "a.test", 443, "GET / HTTP/1.1"},
      {"GET http://[::1]:81/x HTTP/1.1", "::1", 81, "GET /x HTTP/1.1"},
      {"OPTIONS http://a.test HTTP/1.1", "a.test", 80, "OPTIONS * HTTP/1.1"},
      {"OPTIONS http://a.test/ HTTP/1.1", "a.test", 80, "OPTIONS / HTTP/1.1"},
      {"GET ftp://a.test/ HTTP/1.1", nullptr, 0, ""},
      {"GET http:///x HTTP/1.1", nullptr, 0, ""},
      {"GET http://u:p@a.test/ HTTP/1.1", nullptr, 0, ""},
      {"GET a.test/x HTTP/1.1", nullptr, 0, ""},
      {"GET * HTTP/1.1", nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    // No Host field is sent, so a host can only come from the URL.
    auto r = proxyRequest(std::string(c.requestLine) + "\r\n\r\n");
    if (c.host == nullptr) {
      EXPECT_FALSE(r.ok()) << c.requestLine;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.requestLine << ": " << r.error().text();
    EXPECT_EQ(r->target.host, c.host) << c.requestLine;
    EXPECT_EQ(r->target.port, c.port) << c.requestLine;
    EXPECT_EQ(r->upstreamHead.substr(0, r->upstreamHead.find("\r\n")), c.upstreamLine);
  }
}

TEST(ProxyRequest, OriginFormUsesTheOneHostField) {
  auto r = proxyRequest("GET /x HTTP/1.1\r\nhost: b.test:8000\r\n\r\n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->target.host, "b.test");
  EXPECT_EQ(r->target.port, 8000);
  // The client's Host line goes on as it was written, lower-case name included, and no second one
  // is added.
  EXPECT_EQ(r->upstreamHead, "GET /x HTTP/1.1\r\nhost: b.test:8000\r\n\r\n");

  auto none = proxyRequest("GET /x HTTP/1.1\r\n\r\n");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "нет узла назначения");
  EXPECT_FALSE(proxyRequest("GET /x HTTP/1.1\r\nHost:\r\n\r\n").ok());
  // With two Host fields the proxy and the origin could each pick a different one, so neither is
  // chosen.
  EXPECT_FALSE(proxyRequest("GET /x HTTP/1.1\r\nHost: a.test\r\nHost: b.test\r\n\r\n").ok());

  // A URL in the query is no scheme of the target.
  auto query = proxyRequest("GET /login?next=https://x HTTP/1.1\r\nHost: b.test\r\n\r\n");
  // A search for "://" anywhere in the target would wrongly take this one for an absolute URL.
  ASSERT_TRUE(query.ok()) << query.error().text();
  EXPECT_EQ(query->target.host, "b.test");
}

TEST(ProxyRequest, BodyFramingStaysIntact) {
  struct Case {
    const char* fields;
    std::optional<BodyFraming::Kind> kind;  // nullopt: refused
    std::uint64_t length;
  };
  // Framing that two readers could understand differently is refused: both length and chunked, a
  // repeated length even when equal, or chunked not in last place. A length of 0 is still a
  // length, not none. The long number, about 1.0e19, is refused although a 64-bit unsigned integer
  // could hold it.
  const std::vector<Case> cases = {
      {"", BodyFraming::Kind::none, 0},
      {"Content-Length: 12\r\n", BodyFraming::Kind::length, 12},
      {"Content-Length: 0\r\n", BodyFraming::Kind::length, 0},
      {"Transfer-Encoding: chunked\r\n", BodyFraming::Kind::chunked, 0},
      {"Transfer-Encoding: gzip, Chunked\r\n", BodyFraming::Kind::chunked, 0},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", std::nullopt, 0},
      {"Transfer-Encoding: chunked, gzip\r\n", std::nullopt, 0},
      {"Transfer-Encoding: \r\n", std::nullopt, 0},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", std::nullopt, 0},
      {"Content-Length: -1\r\n", std::nullopt, 0},
      {"Content-Length: 1 2\r\n", std::nullopt, 0},
      {"Content-Length: 9999999999999999999\r\n", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    auto r = proxyRequest(std::string("POST http://a.test/ HTTP/1.1\r\n") + c.fields + "\r\n");
    if (!c.kind) {
      EXPECT_FALSE(r.ok()) << c.fields;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.fields << r.error().text();
    EXPECT_EQ(r->body.kind, *c.kind) << c.fields;
    EXPECT_EQ(r->body.length, c.length) << c.fields;
  }
  // Chunked coding does not exist in HTTP/1.0, so a 1.0 server could not find the end of such a
  // body.
  EXPECT_FALSE(proxyRequest("POST http://a.test/ HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n").ok());

  // The chunked body is relayed as it came, so the server must still be told.
  auto chunked = proxyRequest(
      "POST http://a.test/ HTTP/1.1\r\nConnection: Transfer-Encoding, Content-Length, Host\r\n"
      "Transfer-Encoding: chunked\r\n\r\n");
  ASSERT_TRUE(chunked.ok());
  EXPECT_EQ(chunked->upstreamHead, "POST / HTTP/1.1\r\nHost: a.test\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The same holds in origin form, where Host is the client's own field and the only one there is.
  auto sized =
      proxyRequest("POST /x HTTP/1.1\r\nHost: a.test\r\nConnection: content-length, host\r\nContent-Length: 3\r\n\r\n");
  ASSERT_TRUE(sized.ok());
  EXPECT_EQ(sized->upstreamHead, "POST /x HTTP/1.1\r\nHost: a.test\r\nContent-Length: 3\r\n\r\n");
}

// HTTP/1.1 keeps the connection unless told to close, HTTP/1.0 closes it unless told to keep it.
// Proxy-Connection counts like Connection, and the values are matched in any case.
TEST(ProxyRequest, KeepAliveByVersionAndConnectionFields) {
  struct Case {
    const char* version;
    const char* fields;
    bool want;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1", "", true},
      {"HTTP/1.1", "Connection: Close\r\n", false},
      {"HTTP/1.1", "Proxy-Connection: close\r\n", false},
      {"HTTP/1.0", "", false},
      {"HTTP/1.0", "Connection: Keep-Alive\r\n", true},
      {"HTTP/1.0", "Proxy-Connection: keep-alive\r\n", true},
  };
  for (const Case& c : cases) {
    auto r = proxyRequest(std::string("GET http://a.test/ ") + c.version + "\r\n" + c.fields + "\r\n");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->keepAlive, c.want) << c.version << " " << c.fields;
  }
}

TEST(ProxyAuth, BasicCredentials) {
  // The second password contains a colon, so credentials must be split at the first colon only.
  const std::vector<core::http::Account> accounts = {{"alice", "s3cret"}, {"bob", "p:w"}};
  auto field = [](const std::string& value) { return "Proxy-Authorization: " + value + "\r\n"; };
  std::string alice = text::base64("alice:s3cret");
  struct Case {
    std::string fields;
    bool want;
  };
  // The name and the password must belong to the same account, which the bob:s3cret row checks.
  // The encoded alice text has 16 characters; cut to 15 or grown to 17 it is no longer valid
  // base64. Authorization is addressed to the origin and does not count here.
  const std::vector<Case> cases = {
      {field("Basic " + alice), true},
      {field("basic  " + alice), true},
      {field("Basic " + text::base64("bob:p:w")), true},
      {field("Basic " + text::base64("alice:wrong")), false},
      {field("Basic " + text::base64("bob:s3cret")), false},
      {field("Basic " + alice.substr(0, alice.size() - 1)), false},
      {field("Basic " + alice + "A"), false},
      {field("Bearer " + alice), false},
      {field("Basic"), false},
      {"Authorization: Basic " + alice + "\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    RequestHead head = headOf("GET http://a.test/ HTTP/1.1\r\n" + c.fields + "\r\n");
    EXPECT_EQ(core::http::authorized(head.headers, accounts), c.want) << c.fields;
    // An empty account list means that no login is asked for, so even the rows with wrong or
    // absent credentials pass.
    EXPECT_TRUE(core::http::authorized(head.headers, {})) << c.fields;
  }
}

}  // namespace
