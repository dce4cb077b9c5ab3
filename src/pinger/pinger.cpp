#include "pinger/pinger.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <set>

#include "platform/name_lookup.hpp"

namespace pinger {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Done = std::function<void(std::optional<std::int64_t>)>;

// Name lookups block a thread each for as long as the resolver takes; a few
// threads share them all. Hosts are mostly literal addresses, which need none.
constexpr std::size_t kLookupThreads = 8;

// The three handshakes of one host, one after the other, each cut off after
// the attempt limit.
class HostProbe : public std::enable_shared_from_this<HostProbe> {
 public:
  HostProbe(asio::io_context& io, tcp::endpoint target, Done done)
      : socket_(io), timer_(io), target_(target), done_(std::move(done)) {}

  void next() {
    if (attempt_ == kAttempts) {
      done_(pickSample(samples_));
      return;
    }
    int attempt = ++attempt_;
    socket_ = tcp::socket(socket_.get_executor());
    started_ = Clock::now();
    timer_.expires_after(kAttemptLimit);
    // Checked against the attempt, because the timer may already have fired
    // for one whose connection completed in the same turn.
    timer_.async_wait([self = shared_from_this(), attempt](const boost::system::error_code& ec) {
      if (!ec && self->attempt_ == attempt) {
        boost::system::error_code ignored;
        self->socket_.close(ignored);
      }
    });
    socket_.async_connect(target_, [self = shared_from_this()](const boost::system::error_code& ec) {
      auto elapsed = Clock::now() - self->started_;
      self->timer_.cancel();
      boost::system::error_code ignored;
      self->socket_.close(ignored);
      if (!ec) self->samples_.push_back(elapsed);
      self->next();
    });
  }

 private:
  tcp::socket socket_;
  asio::steady_timer timer_;
  tcp::endpoint target_;
  Done done_;
  int attempt_ = 0;
  Clock::time_point started_;
  std::vector<std::chrono::nanoseconds> samples_;
};

// The first address the resolver gave, on the measuring port.
void probeFirst(asio::io_context& io, const std::vector<std::string>& addresses, int port, Done done) {
  boost::system::error_code ec;
  auto address = addresses.empty() ? asio::ip::address() : asio::ip::make_address(addresses.front(), ec);
  if (addresses.empty() || ec) return;
  std::make_shared<HostProbe>(io, tcp::endpoint(address, static_cast<unsigned short>(port)), std::move(done))->next();
}

}  // namespace

std::optional<std::int64_t> pickSample(const std::vector<std::chrono::nanoseconds>& samples) {
  std::vector<std::int64_t> kept;
  for (auto s : samples) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s).count();
    if (ms >= 1) kept.push_back(ms);
  }
  if (kept.empty()) return std::nullopt;
  std::sort(kept.begin(), kept.end());
  return kept[kept.size() / 2];
}

Pinger::Pinger(int port, Lookup lookup)
    : port_(port), lookup_(lookup ? std::move(lookup) : Lookup(platform::lookupHost)) {}

Latencies Pinger::Measure(const Hosts& hosts) {
  Latencies out;
  asio::io_context io(1);
  // Every handler runs on this thread, so the answers need no lock.
  auto keep = [&out](const std::string& name) -> Done {
    return [&out, name](std::optional<std::int64_t> ms) {
      if (ms) out[name] = *ms;
    };
  };

  std::map<std::string, std::vector<std::string>> byName;  // host name to the names measured there
  for (const auto& [name, host] : hosts) {
    boost::system::error_code ec;
    auto literal = asio::ip::make_address(host, ec);
    if (!ec)
      probeFirst(io, {literal.to_string()}, port_, keep(name));
    else
      byName[host].push_back(name);
  }

  std::optional<asio::thread_pool> lookups;
  if (!byName.empty()) {
    lookups.emplace(std::min(byName.size(), kLookupThreads));
    // Holds the connection loop open until the last lookup has handed in its answer.
    auto work = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(io.get_executor());
    for (auto& [host, names] : byName) {
      asio::post(*lookups, [this, &io, &keep, host = host, names = names, work, port = port_] {
        auto addresses = lookup_(host);
        asio::post(io, [&io, &keep, names, port, addresses = std::move(addresses)] {
          if (!addresses) return;
          for (const auto& name : names) probeFirst(io, addresses.value(), port, keep(name));
        });
      });
    }
  }
  io.run();
  if (lookups) lookups->join();
  return out;
}

Latencies Measure(const Hosts& hosts) { return Pinger().Measure(hosts); }

}  // namespace pinger
