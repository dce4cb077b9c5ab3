#include "core/dns/client.hpp"

#include <algorithm>
#include <optional>
#include <random>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "core/dns/message.hpp"
#include "core/net/deadline.hpp"
#include "core/net/socket_options.hpp"

namespace core::dns {

namespace {

using asio::ip::udp;

constexpr std::uint32_t kMaxTtl = 3600;
constexpr std::size_t kMaxReply = 4096;

std::string lowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

asio::ip::address toAsio(const Address& a) {
  if (a.kind == Address::Kind::IPv4) return asio::ip::address_v4({a.ip[0], a.ip[1], a.ip[2], a.ip[3]});
  return asio::ip::address_v6(a.ip);
}

// Query ids a forger off the path cannot guess.
std::uint16_t randomId() {
  static thread_local std::random_device source;
  return static_cast<std::uint16_t>(source());
}

}  // namespace

Client::Client(std::vector<Target> servers, DialOptions options, Clock::Duration limit)
    : servers_(std::move(servers)), options_(std::move(options)), limit_(limit) {}

asio::awaitable<std::vector<asio::ip::address>> Client::resolve(const std::string& name, Operations* operations) {
  const std::string key = lowerCase(name);
  Clock& clock = *options_.clock;
  if (auto it = cache_.find(key); it != cache_.end()) {
    if (clock.now() < it->second.until) co_return it->second.addresses;
    cache_.erase(it);
  }
  std::string why = "серверы DNS не ответили";
  for (const auto& server : servers_) {
    Outcome outcome;
    try {
      outcome = co_await ask(server, key, operations);
    } catch (const boost::system::system_error& e) {
      if (e.code() == asio::error::operation_aborted) throw;
      why = e.what();
      continue;
    }
    if (outcome.nameError) {
      why = "такого имени нет";
      break;
    }
    if (outcome.addresses.empty()) continue;
    remember(key, outcome);
    co_return outcome.addresses;
  }
  throw boost::system::system_error(asio::error::host_not_found, "имя " + name + " не найдено: " + why);
}

asio::awaitable<Client::Outcome> Client::ask(const Target& server, const std::string& name, Operations* operations) {
  auto ex = co_await asio::this_coro::executor;
  const udp::endpoint to(asio::ip::make_address(server.host), server.port);
  udp::socket socket(ex, to.protocol());
  if (auto e = setSocketMark(socket, options_.socketMark); e && options_.warn) options_.warn(e->text());
  if (options_.physical)
    if (auto e = bindToPhysical(socket, *options_.physical))
      throw boost::system::system_error(asio::error::network_unreachable, e->text());

  bool cancelled = false;
  auto stop = [&] {
    cancelled = true;
    boost::system::error_code ignored;
    socket.close(ignored);
  };
  std::optional<Operations::Registration> registration;
  if (operations) registration.emplace(operations->add(stop));
  Deadline deadline(ex, limit_, stop, *options_.clock);
  if (cancelled && !deadline.expired())
    throw boost::system::system_error(asio::error::operation_aborted, "поиск имени " + name + " прерван");

  struct Question {
    RecordType type;
    std::uint16_t id;
    std::optional<Answer> answer;
  };
  Question questions[] = {{RecordType::A, randomId(), {}}, {RecordType::AAAA, randomId(), {}}};
  boost::system::error_code ec;
  for (auto& q : questions) {
    auto query = buildQuery(q.id, name, q.type);
    if (!query) throw boost::system::system_error(asio::error::invalid_argument, query.error().text());
    co_await socket.async_send_to(asio::buffer(*query), to, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }

  Bytes reply(kMaxReply);
  while (!ec && !(questions[0].answer && questions[1].answer)) {
    udp::endpoint from;
    std::size_t n =
        co_await socket.async_receive_from(asio::buffer(reply), from, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    if (from != to) continue;
    for (auto& q : questions) {
      if (q.answer) continue;
      auto parsed = parseReply(ByteView(reply.data(), n), q.id, name, q.type);
      if (parsed) q.answer = std::move(*parsed);
    }
  }
  if (cancelled && !deadline.expired())
    throw boost::system::system_error(asio::error::operation_aborted, "поиск имени " + name + " прерван");

  // What arrived in time counts, even when the other family's answer did not.
  Outcome outcome;
  bool nameError = false;
  std::optional<std::uint32_t> ttl;
  for (auto& q : questions) {
    if (!q.answer) continue;
    if (q.answer->rcode == static_cast<std::uint8_t>(Rcode::NameError)) nameError = true;
    if (q.answer->rcode != 0 || q.answer->addresses.empty()) continue;
    for (const auto& a : q.answer->addresses) outcome.addresses.push_back(toAsio(a));
    ttl = ttl ? std::min(*ttl, q.answer->ttl) : q.answer->ttl;
  }
  outcome.ttl = ttl.value_or(0);
  outcome.nameError = nameError && outcome.addresses.empty();
  if (outcome.addresses.empty() && !outcome.nameError && ec && !deadline.expired())
    throw boost::system::system_error(ec, "сервер DNS " + server.host + " недоступен");
  co_return outcome;
}

void Client::remember(const std::string& key, const Outcome& outcome) {
  const std::uint32_t ttl = std::min(outcome.ttl, kMaxTtl);
  if (ttl == 0) return;
  const auto now = options_.clock->now();
  if (cache_.size() >= kCacheSize) std::erase_if(cache_, [now](const auto& e) { return e.second.until <= now; });
  if (cache_.size() >= kCacheSize) {
    auto soonest = std::min_element(cache_.begin(), cache_.end(),
                                    [](const auto& a, const auto& b) { return a.second.until < b.second.until; });
    cache_.erase(soonest);
  }
  cache_[key] = Cached{outcome.addresses, now + std::chrono::seconds(ttl)};
}

}  // namespace core::dns
