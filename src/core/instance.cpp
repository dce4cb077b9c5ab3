#include "core/instance.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/dns/client.hpp"
#include "core/inbound/live_connections.hpp"
#include "core/net/network_watch.hpp"
#include "core/net/operations.hpp"
#include "core/protocols.hpp"
#include "core/routing/router.hpp"
#include "core/stats/metrics.hpp"

namespace core {

namespace {

// Close ends every operation at once, so the tasks finish within moments.
// Should one still run after this long, the core's state is left to its
// thread, which frees it once the last task has ended.
constexpr auto kCloseGrace = std::chrono::seconds(3);

// Everything the core's tasks use. Its members are destroyed in reverse
// order: the entry points and outbounds before the I/O context their sockets
// belong to, and all of them only once no task is left.
class Core {
 public:
  Core(const config::Config& config, Options options, routing::Router router)
      : config_(config), options_(std::move(options)), router_(std::move(router)) {
    warn_ = [this](std::string_view text) {
      std::lock_guard lock(warnMu_);
      if (!silenced_ && options_.warn) options_.warn(text);
    };
  }

  base::MaybeError prepare() {
    if (config_.stats && (config_.statsInboundUplink || config_.statsInboundDownlink))
      for (const auto& in : config_.inbounds) counters_.add(in.tag);
    Environment env = environment();
    for (const auto& out : config_.outbounds) {
      auto made = makeOutbound(out, env);
      if (!made) return made.error();
      byTag_.emplace(out.tag, made->get());
      outbounds_.push_back(std::move(*made));
    }
    if (config_.metricsTag) {
      auto metrics = std::make_unique<stats::MetricsOutbound>(counters_);
      byTag_[*config_.metricsTag] = metrics.get();
      outbounds_.push_back(std::move(metrics));
    }
    for (const auto& in : config_.inbounds) inbounds_.push_back(makeInbound(in, env));
    return std::nullopt;
  }

  base::MaybeError open() {
    for (auto& in : inbounds_)
      if (auto e = in->open()) return e;
    for (auto& in : inbounds_) in->start();
    if (options_.watchNetwork) {
      auto watch = watchNetwork(io_, [this] { networkChanged(); });
      if (watch) {
        watch_ = std::move(*watch);
      } else {
        warn_(watch.error().text());
      }
    }
    return std::nullopt;
  }

  // On the core's thread.
  void networkChanged() {
    if (live_.closing()) return;
    warn_("сеть сменилась: соединения ядра открываются заново");
    // The entry points first: the Windows adapter looks up the physical
    // interface again before anything dials anew.
    for (auto& in : inbounds_) in->networkChanged();
    live_.endConnections();
    for (auto& out : outbounds_) out->networkChanged();
  }
  void postNetworkChanged() {
    asio::post(io_, [this] { networkChanged(); });
  }

  void run() { io_.run(); }

  // On the core's thread: nothing new starts, everything in progress ends.
  void stopAll() {
    for (auto& in : inbounds_) in->stop();
    operations_.cancelAll();
    if (watch_) watch_->stop();
    live_.closeAll();
    for (auto& out : outbounds_) out->closeIdle();
  }
  void postStop() {
    asio::post(io_, [this] { stopAll(); });
  }

  // No warning reaches the owner's callback after this returns.
  void silence() {
    std::lock_guard lock(warnMu_);
    silenced_ = true;
  }
  void warn(std::string_view text) { warn_(text); }

 private:
  Environment environment() {
    DialOptions dial{options_.socketMark, 0, 0, warn_, &operations_, options_.clock};
    dial.physical = physical_;
    // With the adapter up, the system's resolver would send its queries into
    // the adapter (or past the tunnel): the core asks the document's servers.
    const bool adapter = std::any_of(config_.inbounds.begin(), config_.inbounds.end(),
                                     [](const config::Inbound& in) { return in.protocol == "tun"; });
    if (adapter && !config_.dns.servers.empty()) dial.names = std::make_shared<dns::Client>(config_.dns.servers, dial);
    return Environment{io_, config_, router_, byTag_, counters_, warn_, live_, std::move(dial), options_.openAdapter};
  }

  config::Config config_;
  Options options_;
  std::mutex warnMu_;
  bool silenced_ = false;
  std::function<void(std::string_view)> warn_;
  routing::Router router_;
  stats::Counters counters_;
  LiveConnections live_;
  Operations operations_;
  // Filled in by a Windows adapter entry point as it opens, read by every
  // dial of the instance.
  std::shared_ptr<PhysicalInterface> physical_ = std::make_shared<PhysicalInterface>();
  asio::io_context io_{1};
  std::vector<std::unique_ptr<Outbound>> outbounds_;
  std::map<std::string, Outbound*> byTag_;
  std::vector<std::unique_ptr<Inbound>> inbounds_;
  std::unique_ptr<NetworkWatch> watch_;
};

class CoreInstance final : public Instance {
 public:
  explicit CoreInstance(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~CoreInstance() override { close(); }

  base::MaybeError start() override {
    if (started_) return base::Error("ядро уже запущено");
    started_ = true;
    if (auto e = core_->open()) {
      // Nothing ran yet: the entry points opened so far close with the core.
      core_.reset();
      return e;
    }
    auto done = std::make_shared<std::promise<void>>();
    finished_ = done->get_future();
    thread_ = std::thread([core = core_, done] {
      core->run();
      done->set_value();
    });
    return std::nullopt;
  }

  void networkChanged() override {
    if (thread_.joinable() && !closed_) core_->postNetworkChanged();
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    if (thread_.joinable()) {
      core_->postStop();
      if (finished_.wait_for(kCloseGrace) == std::future_status::ready) {
        thread_.join();
      } else {
        core_->warn(
            "задачи ядра не закончились за 3 с после закрытия; их "
            "память освободится, когда они закончатся");
        core_->silence();
        thread_.detach();
      }
    }
    core_.reset();
  }

 private:
  std::shared_ptr<Core> core_;
  std::thread thread_;
  std::future<void> finished_;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace

base::Result<std::unique_ptr<Instance>> Instance::create(const config::Config& config, Options options) {
  std::string fallback = config.outbounds.empty() ? std::string() : config.outbounds.front().tag;
  auto router = routing::Router::create(config.rules, fallback);
  if (!router) return router.error();
  auto core = std::make_shared<Core>(config, std::move(options), std::move(*router));
  if (auto e = core->prepare()) return *e;
  return std::unique_ptr<Instance>(std::make_unique<CoreInstance>(std::move(core)));
}

}  // namespace core
