#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/proto.hpp"
#include "common/stop_signal.hpp"
#include "journal/journal.hpp"
#include "tunnel/core.hpp"
#include "tunnel/probe.hpp"
#include "tunnel/tools.hpp"

namespace tunnel {

// What one profile's configuration document is built from.
struct BuildRequest {
  const nlohmann::json& node;  // the copy with the pinned address
  const nlohmann::json& profile;
  const std::string& uuid;
  const std::string& mode;
  int checkPort;
  const std::string& checkUser;
  const std::string& checkPass;
  int proxyPort;
  bool mux;
  const std::vector<std::string>& sites;
  const std::string& adapterName;
  bool dnsViaTunnel;
};

// Everything the manager reaches outside itself, so that tests can stand in
// for the core, the network and the clock.
struct Deps {
  Core& core;
  journal::Journal& journal;
  common::Clock& clock;
  std::function<base::Result<std::string>(const BuildRequest&)> build;
  std::function<bool(const CheckEntry&, int requests, std::chrono::milliseconds limit)> health;
  std::function<std::optional<Counters>(const CheckEntry&, const std::string& tag)> readStats;
  std::function<base::Result<int>()> freePort;
  Resolver resolve;
};

// Owns the proxy-core instance and the one connection of the service. Every
// tunnel operation runs under the main lock; Status is answered from a
// snapshot when that lock is busy, so it never waits behind an attempt.
class Manager {
 public:
  explicit Manager(Deps deps);
  // Stops the supervision tasks and the core, and waits for the tasks to end.
  ~Manager();

  base::MaybeError Connect(const nlohmann::json& node, const std::string& uuid, bool mux, const std::string& mode,
                           const std::vector<std::string>& sites);
  void Disconnect();
  proto::Status Status();
  void SetSwitches(bool killSwitch, bool autoStart);
  std::string Mode();
  std::string Adapter();
  std::string NodeIP();
  std::string ProxyAddress();
  void Shutdown();
  // Disconnects for good, when the service stops: an attempt under way is cut
  // short, the supervision tasks end, and every later Connect is refused.
  void Close();

  // Asked before every profile for the virtual adapter's name; unset means empty.
  std::function<std::string()> AdapterName;
  // Sends the entry points' port-53 traffic through the tunnel.
  bool DNSViaTunnel = false;
  std::function<void(const proto::Status&)> onState;

 private:
  struct Phase {
    std::string phase;
    std::string node;
    std::string transport;
    std::string error;
    std::int64_t since = 0;
    std::string proxyAddr;
    bool retry = false;
  };

  base::MaybeError connectLocked(std::uint64_t cancelsSeen);
  base::MaybeError startCore(const std::string& text);
  void stopCore();
  // Cuts short whatever attempt runs now or waits for the lock, by closing
  // the core it is proving (its probe then fails at once); taken without `mu`.
  void cancelAttempts(bool forGood);
  std::uint64_t cancelsSoFar();
  bool cancelledSince(std::uint64_t seen);
  // True once the running attempt was cancelled.
  bool cancelled();
  base::Error abandon();
  base::Error fail(const std::string& reason);
  void setPhase(const Phase& p);
  std::string nodeCode() const;

  void startWatchdog();
  void stopWatchdog();
  void startRetry();
  void watchdogTask(std::shared_ptr<common::StopSignal> stop, CheckEntry entry, std::uint64_t generation,
                    std::uint64_t cancelsSeen);
  void retryTask(std::uint64_t generation, std::uint64_t cancelsSeen);
  void spawn(std::function<void()> task);

  Deps deps_;
  std::mutex mu;
  // Swapped under both `mu` and `coreMu_`, so that a cancel may close it
  // while an attempt holds `mu`.
  std::unique_ptr<CoreInstance> server;
  proto::Status status;
  std::string mode;
  nlohmann::json node = nlohmann::json::object();
  std::string uuid;
  bool mux = false;
  std::vector<std::string> sites;
  CheckEntry check;
  std::uint64_t generation = 0;
  bool stopping = false;
  std::shared_ptr<common::StopSignal> watchdogStop;
  bool retrying = false;
  std::mutex snapMu;
  proto::Status snap;
  std::string adapter;
  std::string nodeIP;

  // Cancels counted outside `mu`: an attempt compares the count with the one
  // seen when it was asked for.
  std::mutex coreMu_;
  std::uint64_t cancels_ = 0;
  bool closed_ = false;
  // The count the running attempt started from; guarded by `mu`.
  std::uint64_t attemptCancelsSeen_ = 0;

  // Supervision tasks still running, and the signal that ends their waits
  // when the manager itself is closed or goes away.
  std::mutex tasksMu_;
  std::condition_variable tasksDone_;
  int tasks_ = 0;
  common::StopSignal closing_;
};

}  // namespace tunnel
