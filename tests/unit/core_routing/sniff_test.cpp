/*
 * Checks that the host name a client asks for can be read from the first bytes it sends, either
 * from an HTTP request head or from a TLS ClientHello. A sniffer answers found with a lower-cased
 * name, none when the bytes can no longer yield one, or needMore while they still might. sniffHost
 * tries the protocols its two flags allow, and TLS answers also tell whether the greeting carried
 * an encrypted hello. Greetings are built by the test_tls helpers, and some are then damaged by
 * changing a byte at a known offset. Cutting the input short is tested heavily, because a client's
 * first bytes can arrive in any number of pieces.
 */
#include "core/routing/sniff.hpp"

#include <gtest/gtest.h>

#include "client_hello.hpp"

namespace {

using core::sniff::Outcome;
using core::sniff::Sniffed;

struct Case {
  std::string bytes;
  Outcome outcome;
  std::string name;
};

// Taking the sniffer as a function pointer lets the HTTP and TLS tables share one loop.
// PrintToString makes unprintable bytes readable in a failure message.
void expectSniffed(Sniffed (*sniffer)(std::string_view), const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Sniffed s = sniffer(c.bytes);
    EXPECT_EQ(s.outcome, c.outcome) << testing::PrintToString(c.bytes);
    EXPECT_EQ(s.name, c.name) << testing::PrintToString(c.bytes);
  }
}

TEST(SniffHttp, HostOfRequestHead) {
  // The port is cut off and a final dot is kept. A Host line counts once its line end is there,
  // even if the head goes on, while "Host: a.com" without one is needMore since the name could
  // still grow. DEL is needMore because it may become DELETE. A head that ends before any Host
  // line is none, and what follows its blank line is not searched.
  expectSniffed(core::sniff::sniffHttp,
                {
                    {"GET / HTTP/1.1\r\nHost: Example.COM:8080\r\n\r\n", Outcome::found, "example.com"},
                    {"GET / HTTP/1.1\r\nHost: YouTube.com.:443\r\n\r\n", Outcome::found, "youtube.com."},
                    {"GET / HTTP/1.1\r\nHost: xn--80ak6aa92e.com\r\n\r\n", Outcome::found, "xn--80ak6aa92e.com"},
                    {"POST /x HTTP/1.0\r\nUser-Agent: t\r\nhost:  a.b.com \r\n", Outcome::found, "a.b.com"},
                    {"GET / HTTP/1.1\nHOST: bare-lf.com\n\n", Outcome::found, "bare-lf.com"},
                    {"GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", Outcome::none, ""},
                    {"GET / HTTP/1.1\r\nHost: a b.com\r\n\r\n", Outcome::none, ""},
                    {"GET / HTTP/1.1\r\nHost: \r\n\r\n", Outcome::none, ""},
                    {"GET / HTTP/1.1\r\nAccept: */*\r\n\r\nHost: late.com\r\n", Outcome::none, ""},
                    {"GET / HTTP/2.0\r\nHost: a.com\r\n\r\n", Outcome::none, ""},
                    {"GET / HTTP/1.1\r\nbroken line\r\nHost: a.com\r\n", Outcome::none, ""},
                    {"get / HTTP/1.1\r\nHost: a.com\r\n\r\n", Outcome::none, ""},
                    {"SSH-2.0-OpenSSH_9.2\r\n", Outcome::none, ""},
                    {"\x16\x03\x01\x02\x00", Outcome::none, ""},
                    {"", Outcome::needMore, ""},
                    {"DEL", Outcome::needMore, ""},
                    {"GET / HTTP/1.1\r\nAccept: */*\r\n", Outcome::needMore, ""},
                    {"GET / HTTP/1.1\r\nHost: a.com", Outcome::needMore, ""},
                });
}

TEST(SniffTls, ServerNameOfClientHello) {
  using namespace test_tls;
  std::string message = clientHelloMessage(serverNameExtension({{0, "WWW.Example.com"}}));
  std::string noSni = records(clientHelloMessage(extension(0x0017, "")));
  std::string otherTypeFirst = records(clientHelloMessage(serverNameExtension({{7, "x"}, {0, "second.com"}})));
  std::string serverHello = records(message);
  // Byte 5 comes right after the five-byte record header and holds the handshake type; 2 is
  // ServerHello. Byte 0, changed below, is the record type, where 0x17 means application data.
  serverHello[5] = '\x02';
  std::string appData = records(message);
  appData[0] = '\x17';
  std::string oddCiphers = records(message);
  // The sum skips the record header, handshake header, version, random, session id length and
  // session id, and its last 1 steps over the high byte of the cipher list length. Index 77 is
  // thus the low byte. Cipher suites take two bytes each, so an odd length of 5 cannot be right.
  oddCiphers[5 + 4 + 2 + 32 + 1 + 32 + 1] = '\x05';  // cipher list length 5
  // The name list claims 0x0040, or 64 bytes, but only six follow. The explicit size 8 keeps the
  // zero bytes, and the literal is split before a.c because the a would otherwise be read as part
  // of the \x03 escape.
  std::string lyingExtension = records(clientHelloMessage(extension(0, std::string("\x00\x40\x00\x00\x03"
                                                                                   "a.c",
                                                                                   8))));
  expectSniffed(core::sniff::sniffTls,
                {
                    {browserHello("video.site.com"), Outcome::found, "video.site.com"},
                    {records(message), Outcome::found, "www.example.com"},
                    {records(message, 7), Outcome::found, "www.example.com"},  // one message over many records
                    {records(message) + "trailing application bytes", Outcome::found, "www.example.com"},
                    {otherTypeFirst, Outcome::found, "second.com"},
                    {noSni, Outcome::none, ""},
                    {records(clientHelloMessage(serverNameExtension({{0, ""}}))), Outcome::none, ""},
                    {records(clientHelloMessage(serverNameExtension({{0, "a\x01.com"}}))), Outcome::none, ""},
                    {serverHello, Outcome::none, ""},
                    {appData, Outcome::none, ""},
                    {oddCiphers, Outcome::none, ""},
                    {lyingExtension, Outcome::none, ""},
                    {"GET / HTTP/1.1\r\n", Outcome::none, ""},
                    {std::string("\x16\x03\x01\x00\x00", 5), Outcome::none, ""},  // empty record
                    {std::string("\x16\x03\x01\x40\x01", 5), Outcome::none, ""},  // longer than TLS allows
                    {std::string("\x16\x02", 2), Outcome::none, ""},
                    {std::string("\x16\x03\x01\x02\x00\x02", 6), Outcome::none, ""},  // partial ServerHello
                    {"", Outcome::needMore, ""},
                    {std::string("\x16\x03", 2), Outcome::needMore, ""},
                });
}

TEST(SniffTls, EncryptedClientHelloIsReportedWithItsOuterName) {
  using namespace test_tls;
  struct HiddenCase {
    std::string bytes;
    Outcome outcome;
    std::string name;
    // Independent of outcome: a greeting with no usable name still reports its encrypted hello.
    bool hidden;
  };
  const std::vector<HiddenCase> cases = {
      {encryptedHello("Cloudflare-ECH.com"), Outcome::found, "cloudflare-ech.com", true},
      {records(clientHelloMessage(extension(0xfe0d, "\x00") + serverNameExtension({{0, "a.com"}}))), Outcome::found,
       "a.com", true},  // after the name or before it
      {records(clientHelloMessage(extension(0xfe0d, "\x00"))), Outcome::none, "", true},
      {records(clientHelloMessage(extension(0xffce, "\x13\x01"))), Outcome::none, "", true},  // the older draft
      {records(clientHelloMessage(serverNameExtension({{0, "a b"}}) + extension(0xfe0d, ""))), Outcome::none, "", true},
      {browserHello("a.com"), Outcome::found, "a.com", false},
      {records(clientHelloMessage(extension(0xfe0c, "") + serverNameExtension({{0, "a.com"}}))), Outcome::found,
       "a.com", false},
  };
  for (const HiddenCase& c : cases) {
    // With both protocols allowed, sniffHost must pass on the TLS answer unchanged, including the
    // flag.
    for (Sniffed s : {core::sniff::sniffTls(c.bytes), core::sniff::sniffHost(c.bytes, true, true)}) {
      EXPECT_EQ(s.outcome, c.outcome) << testing::PrintToString(c.bytes);
      EXPECT_EQ(s.name, c.name);
      EXPECT_EQ(s.encryptedHello, c.hidden) << testing::PrintToString(c.bytes);
    }
  }
  std::string hello = encryptedHello("public.example");
  // The flag must stay false on every incomplete prefix, so it is reported only once the whole
  // greeting has arrived.
  for (std::size_t n = 0; n < hello.size(); ++n)
    ASSERT_FALSE(core::sniff::sniffTls(std::string_view(hello).substr(0, n)).encryptedHello) << n;
}

TEST(SniffTls, EveryCutOfTheGreetingAsksForMore) {
  // Records of 50 bytes split the message, so the cuts also fall inside and between later record
  // headers. The loop starts at length 0, where empty input must ask for more too.
  for (std::size_t recordSize : {std::size_t{16384}, std::size_t{50}}) {
    std::string hello =
        test_tls::records(test_tls::clientHelloMessage(test_tls::serverNameExtension({{0, "a.com"}})), recordSize);
    for (std::size_t n = 0; n < hello.size(); ++n)
      ASSERT_EQ(core::sniff::sniffTls(std::string_view(hello).substr(0, n)).outcome, Outcome::needMore) << n;
    EXPECT_EQ(core::sniff::sniffTls(hello).name, "a.com");
  }
}

// A first record too short to hold a handshake header still shows its type,
// and the answer does not change as more bytes come.
TEST(SniffTls, ShortFirstRecordOfAnotherTypeIsNone) {
  // The record length is 2 and the first payload byte is 3, while a ClientHello has type 1. The
  // first string holds half of that payload and the second all of it, and both must give the same
  // answer.
  for (std::string bytes : {std::string("\x16\x03\x00\x00\x02\x03", 6), std::string("\x16\x03\x00\x00\x02\x03\x00", 7)})
    EXPECT_EQ(core::sniff::sniffTls(bytes).outcome, Outcome::none);
}

TEST(SniffHost, ConfiguredProtocolsOnly) {
  std::string tls = test_tls::browserHello("t.com");
  std::string http = "GET / HTTP/1.1\r\nHost: h.com\r\n\r\n";
  struct HostCase {
    std::string bytes;
    bool http, tls;
    Outcome outcome;
    std::string name;
  };
  // Three bytes of a TLS greeting are needMore only while TLS is allowed; with HTTP alone they
  // cannot begin a request, so the answer is none at once. With both protocols off, even a
  // complete request gives none.
  const std::vector<HostCase> cases = {
      {tls, true, true, Outcome::found, "t.com"},
      {http, true, true, Outcome::found, "h.com"},
      {tls, true, false, Outcome::none, ""},
      {http, false, true, Outcome::none, ""},
      {tls.substr(0, 3), true, true, Outcome::needMore, ""},
      {tls.substr(0, 3), true, false, Outcome::none, ""},
      {"GE", true, true, Outcome::needMore, ""},
      {std::string("\x00\x01", 2), true, true, Outcome::none, ""},
      {http, false, false, Outcome::none, ""},
  };
  for (const HostCase& c : cases) {
    Sniffed s = core::sniff::sniffHost(c.bytes, c.http, c.tls);
    EXPECT_EQ(s.outcome, c.outcome) << testing::PrintToString(c.bytes) << c.http << c.tls;
    EXPECT_EQ(s.name, c.name);
  }
}

}  // namespace
