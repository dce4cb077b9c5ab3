#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

// A DNS server for tests on a loopback UDP port, run by the test's own I/O
// context: it answers A and AAAA from a table (every answer with one TTL),
// says "no such name" for names not in it, and counts the questions. It
// never forwards anything anywhere.
namespace testing_support {

class DnsStub {
 public:
  // `host` is "127.0.0.1" or "::1".
  DnsStub(boost::asio::io_context& io, const std::string& host = "127.0.0.1");
  ~DnsStub();

  std::uint16_t port() const { return socket_.local_endpoint().port(); }
  const std::string& host() const { return host_; }

  // Names (lower case, no trailing dot) to their addresses, IPv4 and IPv6.
  std::map<std::string, std::vector<std::string>> names;
  std::uint32_t ttl = 60;
  // False: the server reads the questions and answers none.
  bool answering = true;
  // Called with every question's bytes before the answer; may send stray
  // datagrams to the asker first.
  std::function<void(const std::vector<std::uint8_t>& query, const boost::asio::ip::udp::endpoint& from)> before;
  std::size_t questions = 0;

  // The reply to `query` as this server would give it.
  std::vector<std::uint8_t> replyTo(const std::vector<std::uint8_t>& query) const;

 private:
  void receive();

  std::string host_;
  boost::asio::ip::udp::socket socket_;
  std::vector<std::uint8_t> buf_;
  boost::asio::ip::udp::endpoint from_;
};

}  // namespace testing_support
