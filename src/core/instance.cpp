#include "core/instance.hpp"

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/address.hpp"
#include "core/inbound/http_inbound.hpp"
#include "core/inbound/live_connections.hpp"
#include "core/net/dial.hpp"
#include "core/outbound/freedom_outbound.hpp"
#include "core/outbound/vless_outbound.hpp"
#include "core/routing/router.hpp"
#include "core/stats/metrics.hpp"

namespace core {

namespace {

using asio::ip::tcp;

// After close asks every task to end, this long may pass before the thread
// is stopped regardless (a name lookup in progress cannot be cut short).
constexpr auto kCloseGrace = std::chrono::seconds(3);

struct Entry {
  tcp::acceptor acceptor;
  std::unique_ptr<http::InboundContext> context;
};

class CoreInstance final : public Instance {
 public:
  CoreInstance(const config::Config& config, Options options, routing::Router router)
      : config_(config), options_(std::move(options)), router_(std::move(router)) {}
  ~CoreInstance() override { close(); }

  base::Result<bool> prepare() {
    DialOptions dial{options_.socketMark, 0, 0, options_.warn};
    for (const auto& out : config_.outbounds) {
      std::unique_ptr<Outbound> made;
      if (const auto* v = std::get_if<config::Vless>(&out.settings)) {
        auto vless = VlessOutbound::create(*v, dial);
        if (!vless) return vless.error().wrap("исходящее подключение " + out.tag);
        made = std::move(*vless);
      } else if (std::holds_alternative<config::Freedom>(out.settings)) {
        made = std::make_unique<FreedomOutbound>(dial);
      } else {
        made = std::make_unique<BlackholeOutbound>();
      }
      byTag_.emplace(out.tag, made.get());
      owned_.push_back(std::move(made));
    }
    if (config_.metricsTag) {
      auto metrics = std::make_unique<stats::MetricsOutbound>(counters_);
      byTag_[*config_.metricsTag] = metrics.get();
      owned_.push_back(std::move(metrics));
    }
    if (config_.stats && (config_.statsInboundUplink || config_.statsInboundDownlink))
      for (const auto& in : config_.inbounds)
        if (!in.tag.empty()) counters_.add(in.tag);
    return true;
  }

  base::MaybeError start() override {
    if (started_) return base::Error("ядро уже запущено");
    started_ = true;
    for (const auto& in : config_.inbounds) {
      auto address = asio::ip::make_address(in.listen, ec_);
      if (ec_) return fail(base::Error("адрес " + in.listen + " не разобран"));
      tcp::endpoint at(address, in.port);
      tcp::acceptor acceptor(io_);
      acceptor.open(at.protocol(), ec_);
      if (!ec_) acceptor.set_option(tcp::acceptor::reuse_address(true), ec_);
      if (!ec_) acceptor.bind(at, ec_);
      if (!ec_) acceptor.listen(asio::socket_base::max_listen_connections, ec_);
      if (ec_) return fail(base::Error("вход " + in.tag + " не открыт на " + in.listen + ":" + std::to_string(in.port) +
                                       ": " + ec_.message()));
      auto* traffic = counters_.find(in.tag);
      auto* uplink = traffic && config_.statsInboundUplink ? &traffic->uplink : nullptr;
      auto* downlink = traffic && config_.statsInboundDownlink ? &traffic->downlink : nullptr;
      auto context = std::make_unique<http::InboundContext>(
          http::InboundContext{in, router_, byTag_, uplink, downlink, options_.warn, live_});
      entries_.push_back(Entry{std::move(acceptor), std::move(context)});
    }
    for (auto& e : entries_) asio::co_spawn(io_, accept(e), asio::detached);
    auto done = std::make_shared<std::promise<void>>();
    finished_ = done->get_future();
    thread_ = std::thread([this, done] {
      io_.run();
      done->set_value();
    });
    return std::nullopt;
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    if (thread_.joinable()) {
      asio::post(io_, [this] {
        for (auto& e : entries_) {
          boost::system::error_code ignored;
          e.acceptor.close(ignored);
        }
        live_.closeAll();
        for (auto& out : owned_) out->closeIdle();
      });
      if (finished_.wait_for(kCloseGrace) != std::future_status::ready) io_.stop();
      thread_.join();
    }
    entries_.clear();
    owned_.clear();
  }

 private:
  base::MaybeError fail(base::Error e) {
    entries_.clear();
    return e;
  }

  asio::awaitable<void> accept(Entry& entry) {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await entry.acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (!entry.acceptor.is_open() || live_.closing()) co_return;
      if (ec) {
        // Out of descriptors or a connection reset before it was taken: wait
        // a little rather than spin, then take the next one.
        if (options_.warn) options_.warn("вход " + entry.context->settings.tag + ": " + ec.message());
        asio::steady_timer pause(io_, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::use_awaitable);
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(io_, http::serveClient(std::move(socket), *entry.context), asio::detached);
    }
  }

  config::Config config_;
  Options options_;
  routing::Router router_;
  stats::Counters counters_;
  std::vector<std::unique_ptr<Outbound>> owned_;
  std::map<std::string, Outbound*> byTag_;
  LiveConnections live_;
  asio::io_context io_{1};
  std::vector<Entry> entries_;
  std::thread thread_;
  std::future<void> finished_;
  boost::system::error_code ec_;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace

base::Result<std::unique_ptr<Instance>> Instance::create(const config::Config& config, Options options) {
  std::string fallback = config.outbounds.empty() ? std::string() : config.outbounds.front().tag;
  auto router = routing::Router::create(config.rules, fallback);
  if (!router) return router.error();
  auto instance = std::make_unique<CoreInstance>(config, std::move(options), std::move(*router));
  if (auto ok = instance->prepare(); !ok) return ok.error();
  return std::unique_ptr<Instance>(std::move(instance));
}

}  // namespace core
