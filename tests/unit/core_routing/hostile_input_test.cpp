// Valid inputs cut short and corrupted at random (fixed seed, bounded loop),
// each handed to the parsers in a buffer of exactly its size, so that a
// sanitizer build sees any read past the end.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "client_hello.hpp"
#include "core/inbound/http_proxy.hpp"
#include "core/inbound/proxy_auth.hpp"
#include "core/routing/sniff.hpp"

namespace {

using core::sniff::Outcome;

const std::vector<std::string>& seeds() {
  static const std::vector<std::string> all = {
      test_tls::browserHello("www.example.com"),
      test_tls::records(test_tls::clientHelloMessage(test_tls::serverNameExtension({{0, "a.com"}})), 40),
      "GET http://a.com:8080/x?y HTTP/1.1\r\nHost: a.com\r\nConnection: keep-alive, X-A\r\nX-A: 1\r\n\r\n",
      "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\n\r\ntunnel bytes",
      "POST /up HTTP/1.1\r\nHost: b.com\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
  };
  return all;
}

std::string mutate(std::string s, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  int kind = std::uniform_int_distribution<int>(0, 3)(rng);
  if (kind != 1 && !s.empty()) {
    int flips = std::uniform_int_distribution<int>(1, 4)(rng);
    for (int i = 0; i < flips; ++i)
      s[std::uniform_int_distribution<std::size_t>(0, s.size() - 1)(rng)] = static_cast<char>(byte(rng));
  }
  if (kind != 0) s.resize(std::uniform_int_distribution<std::size_t>(0, s.size())(rng));
  return s;
}

// The parsers' view of `s`, in storage that ends exactly where `s` ends.
class ExactBuffer {
 public:
  explicit ExactBuffer(const std::string& s) : data_(std::make_unique<char[]>(s.size())), size_(s.size()) {
    std::copy(s.begin(), s.end(), data_.get());
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_;
};

void expectSaneName(const core::sniff::Sniffed& s) {
  if (s.outcome != Outcome::found) {
    EXPECT_TRUE(s.name.empty());
    return;
  }
  ASSERT_FALSE(s.name.empty());
  ASSERT_LE(s.name.size(), 255u);
  for (char c : s.name)
    ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
}

TEST(HostileInput, CutAndCorruptedInputsAreHandled) {
  std::mt19937 rng(20240611);
  const std::vector<core::http::Account> accounts = {{"u", "p"}};
  for (int round = 0; round < 3000; ++round) {
    const std::string& seed = seeds()[static_cast<std::size_t>(round) % seeds().size()];
    ExactBuffer input(mutate(seed, rng));
    std::string_view bytes = input.view();

    expectSaneName(core::sniff::sniffHttp(bytes));
    expectSaneName(core::sniff::sniffTls(bytes));
    expectSaneName(core::sniff::sniffHost(bytes, true, true));

    core::http::RequestReader reader;
    auto status = core::http::RequestReader::Status::needMore;
    std::size_t at = 0;
    while (at < bytes.size() && status == core::http::RequestReader::Status::needMore) {
      std::size_t n = std::uniform_int_distribution<std::size_t>(1, 64)(rng);
      ExactBuffer piece(std::string(bytes.substr(at, n)));
      status = reader.feed(piece.view());
      at += n;
    }
    if (status == core::http::RequestReader::Status::complete) {
      auto request = core::http::readProxyRequest(reader.head());
      if (request.ok()) {
        EXPECT_FALSE(request->target.host.empty());
      }
      core::http::authorized(reader.head().headers, accounts);
    }
  }
}

TEST(HostileInput, CutsOfValidInputsNeverLookLikeOtherProtocols) {
  for (const std::string& seed : seeds()) {
    bool tls = seed[0] == '\x16';
    for (std::size_t n = 0; n < seed.size(); ++n) {
      ExactBuffer cut(seed.substr(0, n));
      Outcome http = core::sniff::sniffHttp(cut.view()).outcome;
      Outcome greeting = core::sniff::sniffTls(cut.view()).outcome;
      if (tls) {
        ASSERT_EQ(greeting, Outcome::needMore) << n;
      } else if (n < seed.find("\r\n\r\n") + 4) {
        ASSERT_NE(http, Outcome::none) << n;
        core::http::RequestReader reader;
        ASSERT_NE(reader.feed(cut.view()), core::http::RequestReader::Status::failed) << n;
      }
    }
  }
}

}  // namespace
