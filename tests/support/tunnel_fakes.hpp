#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "tunnel/manager.hpp"

namespace testing_support {

// A proxy core that accepts every document unless told otherwise, and counts
// the instances that are started and not yet closed.
class FakeCore final : public tunnel::Core {
 public:
  struct Config final : tunnel::CoreConfig {
    std::string text;
  };
  class Instance final : public tunnel::CoreInstance {
   public:
    Instance(FakeCore& core, std::string text) : core_(core), text_(std::move(text)) {}
    base::MaybeError start() override {
      if (core_.startError && core_.startError(text_)) return base::Error("address already in use");
      ++core_.running;
      started_ = true;
      return std::nullopt;
    }
    void close() override {
      if (started_) --core_.running;
      started_ = false;
    }

   private:
    FakeCore& core_;
    std::string text_;
    bool started_ = false;
  };

  base::Result<std::shared_ptr<const tunnel::CoreConfig>> load(const std::string& text, const std::string&) override {
    std::lock_guard lock(mu);
    loaded.push_back(text);
    auto c = std::make_shared<Config>();
    c->text = text;
    return std::shared_ptr<const tunnel::CoreConfig>(c);
  }
  base::Result<std::unique_ptr<tunnel::CoreInstance>> create(const tunnel::CoreConfig& config) override {
    return std::unique_ptr<tunnel::CoreInstance>(new Instance(*this, static_cast<const Config&>(config).text));
  }

  std::mutex mu;
  std::vector<std::string> loaded;
  std::atomic<int> running{0};
  std::function<bool(const std::string& text)> startError;
};

// Waits a thousandth of the time asked for, and remembers what was asked, so
// that schedules of seconds run in milliseconds and can be checked.
class FastClock final : public common::Clock {
 public:
  std::int64_t unixSeconds() override { return 1700000000; }
  bool waitOrStop(common::StopSignal& stop, std::chrono::milliseconds d) override {
    bool held = false;
    {
      std::lock_guard lock(mu);
      waits.push_back(d);
      held = waits.size() > holdFrom;
    }
    if (onWait) onWait(d);
    // A test that must act while a wait is on cannot count on a thousandth
    // of it under load.
    return stop.waitFor(held ? std::chrono::milliseconds(std::chrono::seconds(10)) : d / 1000);
  }
  std::vector<std::chrono::milliseconds> waitsSoFar() {
    std::lock_guard lock(mu);
    return waits;
  }

  std::mutex mu;
  std::vector<std::chrono::milliseconds> waits;
  std::function<void(std::chrono::milliseconds)> onWait;
  // The waits after this many last until the stop (at most 10 s).
  std::size_t holdFrom = SIZE_MAX;
};

// The manager's surroundings for tests: documents name their transport, every
// probe answers from `healthy`, ports count up, and no name resolves.
struct TunnelWorld {
  explicit TunnelWorld(journal::Journal& journal)
      : deps{.core = core,
             .journal = journal,
             .clock = clock,
             .build = [](const tunnel::BuildRequest& r) -> base::Result<std::string> {
               auto t = r.profile.find("transport");
               std::string transport = t != r.profile.end() && t->is_string() ? t->get<std::string>() : "";
               if (transport == "broken") return base::Error("неизвестный транспорт");
               return "doc:" + transport + ":" + r.mode + ":" + std::to_string(r.proxyPort);
             },
             .health = [this](const tunnel::CheckEntry& e, int, std::chrono::milliseconds) { return healthy(e); },
             .readStats = [this](const tunnel::CheckEntry&, const std::string& tag) -> std::optional<tunnel::Counters> {
               statsTag = tag;
               return tunnel::Counters{100, 20};
             },
             .freePort = [this]() -> base::Result<int> { return nextPort++; },
             .resolve = [](const std::string& host,
                           std::chrono::milliseconds) -> base::Result<std::vector<std::string>> {
               return base::Error("lookup " + host + ": no such host");
             }} {}

  // Probes from now on hang as they do through a server that takes the
  // connection and never answers: each ends, failing, only once the core it
  // goes through is closed (or after ten seconds, which `probeCut` tells).
  void probesHang() {
    healthy = [this](const tunnel::CheckEntry&) {
      probing.raise();
      for (int i = 0; i < 1000 && core.running > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      probeCut = core.running == 0;
      return false;
    };
  }

  FakeCore core;
  FastClock clock;
  std::function<bool(const tunnel::CheckEntry&)> healthy = [](const tunnel::CheckEntry&) { return true; };
  common::StopSignal probing;
  std::atomic<bool> probeCut{false};
  std::string statsTag;
  int nextPort = 20000;
  tunnel::Deps deps;
};

}  // namespace testing_support
