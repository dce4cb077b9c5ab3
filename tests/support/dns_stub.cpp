#include "support/dns_stub.hpp"

#include <cctype>

#include <boost/asio/ip/address.hpp>

namespace testing_support {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

void put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

DnsStub::DnsStub(asio::io_context& io, const std::string& host)
    : host_(host), socket_(io, udp::endpoint(asio::ip::make_address(host), 0)), buf_(4096) {
  receive();
}

DnsStub::~DnsStub() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void DnsStub::receive() {
  socket_.async_receive_from(asio::buffer(buf_), from_, [this](boost::system::error_code ec, std::size_t n) {
    if (ec) return;
    std::vector<std::uint8_t> query(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
    ++questions;
    if (before) before(query, from_);
    if (answering) {
      auto reply = replyTo(query);
      if (!reply.empty()) socket_.send_to(asio::buffer(reply), from_, 0, ec);
    }
    receive();
  });
}

std::vector<std::uint8_t> DnsStub::replyTo(const std::vector<std::uint8_t>& query) const {
  if (query.size() < 17) return {};
  // The question: labels from offset 12, then type and class.
  std::string name;
  std::size_t at = 12;
  while (at < query.size() && query[at] != 0) {
    std::size_t len = query[at];
    if (at + 1 + len > query.size()) return {};
    if (!name.empty()) name += '.';
    for (std::size_t i = 0; i < len; ++i) name += static_cast<char>(std::tolower(query[at + 1 + i]));
    at += 1 + len;
  }
  if (at + 5 > query.size()) return {};
  const unsigned type = (query[at + 1] << 8) | query[at + 2];
  const std::size_t questionEnd = at + 5;

  std::vector<std::vector<std::uint8_t>> records;
  auto found = names.find(name);
  if (found != names.end()) {
    for (const auto& text : found->second) {
      auto a = asio::ip::make_address(text);
      if ((type == 1) != a.is_v4() || (type != 1 && type != 28)) continue;
      std::vector<std::uint8_t> r = {0xC0, 0x0C};
      put16(r, type);
      put16(r, 1);
      put16(r, ttl >> 16);
      put16(r, ttl & 0xFFFF);
      if (a.is_v4()) {
        auto b = a.to_v4().to_bytes();
        put16(r, 4);
        r.insert(r.end(), b.begin(), b.end());
      } else {
        auto b = a.to_v6().to_bytes();
        put16(r, 16);
        r.insert(r.end(), b.begin(), b.end());
      }
      records.push_back(std::move(r));
    }
  }
  std::vector<std::uint8_t> out(query.begin(), query.begin() + 2);
  out.push_back(0x81);
  out.push_back(found == names.end() ? 0x83 : 0x80);
  put16(out, 1);
  put16(out, static_cast<unsigned>(records.size()));
  put16(out, 0);
  put16(out, 0);
  out.insert(out.end(), query.begin() + 12, query.begin() + static_cast<std::ptrdiff_t>(questionEnd));
  for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

}  // namespace testing_support
