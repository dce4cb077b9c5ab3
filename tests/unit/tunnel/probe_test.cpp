// The check entry point's HTTP client against a stand-in proxy on loopback.
#include "tunnel/probe.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <thread>

namespace {

// Answers each connection with the next scripted response and keeps the requests.
class StandInProxy {
 public:
  explicit StandInProxy(std::deque<std::string> answers) : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!answers_.empty()) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          request.append(buf, static_cast<std::size_t>(n));
        }
        requests.push_back(request);
        std::string answer = answers_.front();
        answers_.pop_front();
        (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~StandInProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

  int port = 0;
  std::vector<std::string> requests;

 private:
  int fd_;
  std::deque<std::string> answers_;
  std::thread thread_;
};

const std::string kUrl = "http://check.example.test/generate_204";

TEST(Probe, HealthTriesAgainAfterAWrongStatus) {
  StandInProxy proxy({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "HTTP/1.1 204 No Content\r\n\r\n"});
  tunnel::CheckEntry entry{proxy.port, "user", "pass"};
  EXPECT_TRUE(tunnel::health(entry, kUrl, 2, std::chrono::seconds(5)));
  ASSERT_EQ(proxy.requests.size(), 2u);
  // Absolute-form request through the proxy, with the check credentials.
  EXPECT_EQ(proxy.requests[0].rfind("GET http://check.example.test/generate_204 HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(proxy.requests[0].find("\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
  EXPECT_NE(proxy.requests[0].find("\r\nHost: check.example.test\r\n"), std::string::npos);
}

TEST(Probe, HealthGivesUpAfterItsTries) {
  StandInProxy proxy({"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "garbage"});
  EXPECT_FALSE(tunnel::health({proxy.port, "u", "p"}, kUrl, 2, std::chrono::seconds(5)));
}

TEST(Probe, ChunkedStatisticsAnswer) {
  StandInProxy proxy({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "19\r\n{\"stats\":{\"inbound\":{\"tun\r\n"
                      "23\r\n-in\":{\"downlink\":12,\"uplink\":34}}}}\r\n0\r\n\r\n"});
  auto answer = tunnel::proxyGet({proxy.port, "u", "p"}, "http://metrics.veltovpn.invalid/debug/vars",
                                 std::chrono::seconds(5));
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  auto counters = tunnel::parseStats(answer->body, "tun-in");
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->down, 12);
  EXPECT_EQ(counters->up, 34);
}

// What a server beyond the tunnel may answer the check with. The reader is
// the core's own, so these only show that the probe takes its verdicts.
TEST(Probe, AnswersReadOrRefused) {
  struct Case {
    const char* name;
    std::string answer;
    int status;  // 0: an error
    std::string body;
  };
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA", 200, "ok"},
      {"until close", "HTTP/1.0 200 OK\r\n\r\nall of it", 200, "all of it"},
      {"interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", 204, ""},
      {"chunk size of 16 digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nx", 0, ""},
      {"chunk size beyond what fits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1" + std::string(40, '0') + "\r\n", 0, ""},
      {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nshort", 0, ""},
      {"length beyond the body", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nx", 0, ""},
      {"length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0, ""},
      {"no status code", "HTTP/1.1 2x4 Odd\r\n\r\n", 0, ""},
      {"not HTTP", "SSH-2.0-server\r\n\r\n", 0, ""},
      {"no head end", "HTTP/1.1 204 No Content\r\n", 0, ""},
      {"head too long", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 0, ""},
  };
  for (const auto& c : cases) {
    StandInProxy proxy({c.answer});
    auto answer = tunnel::proxyGet({proxy.port, "u", "p"}, kUrl, std::chrono::seconds(5));
    if (c.status == 0) {
      EXPECT_FALSE(answer.ok()) << c.name;
      continue;
    }
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().text();
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->body, c.body) << c.name;
  }
}

TEST(Probe, NobodyListeningIsAnError) {
  int port = 0;
  {
    StandInProxy gone({});
    port = gone.port;
  }
  EXPECT_FALSE(tunnel::proxyGet({port, "u", "p"}, kUrl, std::chrono::seconds(2)).ok());
}

}  // namespace
#endif
