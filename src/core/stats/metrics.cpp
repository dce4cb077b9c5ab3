#include "core/stats/metrics.hpp"

#include <cstring>

#include <boost/asio/this_coro.hpp>

namespace core::stats {

namespace {

std::string response(std::string_view status, std::string_view type, const std::string& body) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: ";
  out += type;
  out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

// Takes the request as it is written and serves the answer to reads; the
// stream ends after the answer.
class MetricsStream final : public Stream {
 public:
  MetricsStream(const asio::any_io_executor& ex, const Counters& counters) : counters_(counters), ready_(ex) {}

  asio::awaitable<std::size_t> readSome(asio::mutable_buffer into) override {
    while (!answered_ && !closed_) co_await ready_.wait();
    std::size_t n = std::min(into.size(), answer_.size() - at_);
    std::memcpy(into.data(), answer_.data() + at_, n);
    at_ += n;
    co_return n;
  }

  asio::awaitable<void> write(asio::const_buffer data) override {
    take(std::string_view(static_cast<const char*>(data.data()), data.size()));
    co_return;
  }

  void close() override {
    closed_ = true;
    ready_.notify();
  }

  void take(std::string_view bytes) {
    if (answered_ || bytes.empty()) return;
    switch (reader_.feed(bytes)) {
      case http::RequestReader::Status::needMore: return;
      case http::RequestReader::Status::complete: answer_ = metricsResponse(reader_.head(), counters_); break;
      case http::RequestReader::Status::failed:
        answer_ = response("400 Bad Request", "text/plain; charset=utf-8", "");
        break;
    }
    answered_ = true;
    ready_.notify();
  }

 private:
  const Counters& counters_;
  http::RequestReader reader_;
  std::string answer_;
  std::size_t at_ = 0;
  bool answered_ = false;
  bool closed_ = false;
  Signal ready_;
};

}  // namespace

std::string metricsResponse(const http::RequestHead& head, const Counters& counters) {
  std::string_view path = head.target;
  if (auto q = path.find('?'); q != std::string_view::npos) path = path.substr(0, q);
  if ((head.method == "GET" || head.method == "HEAD") && path == "/debug/vars") {
    std::string r = response("200 OK", "application/json; charset=utf-8", counters.json());
    if (head.method == "HEAD") r.resize(r.find("\r\n\r\n") + 4);
    return r;
  }
  return response("404 Not Found", "text/plain; charset=utf-8", "");
}

asio::awaitable<std::unique_ptr<Stream>> MetricsOutbound::dial(const Target&, ByteView first) {
  auto ex = co_await asio::this_coro::executor;
  auto stream = std::make_unique<MetricsStream>(ex, counters_);
  stream->take(std::string_view(reinterpret_cast<const char*>(first.data()), first.size()));
  co_return stream;
}

}  // namespace core::stats
