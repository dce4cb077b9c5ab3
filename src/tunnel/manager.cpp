/*
 * Brings up one tunnel at a time by trying the node's profiles in order until one carries traffic.
 * mu guards the settings and the status and is held through a whole attempt. coreMu_ guards the
 * running instance and the cancel counter, so that a disconnect can break into an attempt without
 * waiting for mu. snapMu guards a copy of the status for callers who find mu busy. Where locks
 * nest, mu is taken first and coreMu_ or snapMu inside it.
 */
#include "tunnel/manager.hpp"

#include "corecfg/node.hpp"

namespace tunnel {
namespace {

constexpr auto kProbeLimit = std::chrono::seconds(6);
constexpr int kProbeRequests = 2;

// The answers to a Connect that a disconnect or the service's stop overtook.
constexpr const char* kCancelledText = "подключение прервано";
constexpr const char* kClosedText = "служба останавливается";

}  // namespace

Manager::Manager(Deps deps) : deps_(std::move(deps)) {
  status.Phase = proto::kPhaseOff;
  snap = status;
}

Manager::~Manager() {
  {
    std::lock_guard lock(mu);
    stopping = true;
    stopWatchdog();
    stopCore();
  }
  // Raised and waited for with mu released, since a task that needs mu to finish would otherwise
  // keep tasks_ above 0 forever. The wait keeps the members alive until the last task has ended.
  closing_.raise();
  std::unique_lock lock(tasksMu_);
  tasksDone_.wait(lock, [&] { return tasks_ == 0; });
}

std::string Manager::nodeCode() const { return corecfg::readString(node, "code"); }

base::MaybeError Manager::Connect(const nlohmann::json& nodeMap, const std::string& userId, bool muxFlag,
                                  const std::string& connectMode, const std::vector<std::string>& siteList) {
  // A disconnect asked for after this connect cancels it, even while it still
  // waits for the lock.
  const std::uint64_t seen = cancelsSoFar();
  std::lock_guard lock(mu);
  {
    std::lock_guard core(coreMu_);
    if (closed_) return base::Error(kClosedText);
  }
  node = nodeMap;
  uuid = userId;
  mux = muxFlag;
  mode = connectMode;
  sites = siteList;
  stopping = false;
  retrying = false;
  return connectLocked(seen);
}

// Needs mu held. A profile that fails to build, start or carry traffic only sets reason and gives
// way to the next, so the last failure is the one reported: if the first of two does not build and
// the second passes no traffic, the error names the second. Cancellation is asked about after the
// slow steps and ends the attempt through abandon, without an error phase.
base::MaybeError Manager::connectLocked(std::uint64_t cancelsSeen) {
  attemptCancelsSeen_ = cancelsSeen;
  if (cancelled()) return abandon();
  const std::string code = nodeCode();
  ++generation;
  // A retry keeps the previous error visible while it connects; a fresh connect starts with none.
  // status.Error is read before setPhase replaces status.
  setPhase({.phase = std::string(proto::kPhaseConnecting),
            .node = code,
            .error = retrying ? status.Error : std::string(),
            .retry = retrying});
  stopCore();

  // One user and password pair serves every profile of this attempt, while the ports are picked
  // anew for each profile.
  auto user = token();
  if (!user) return fail(user.error().text());
  auto pass = token();
  if (!pass) return fail(pass.error().text());

  // This iterator points into node, so node must not change until the loop ends.
  auto profiles = node.find("profiles");
  bool haveProfiles = profiles != node.end() && profiles->is_array();
  nlohmann::json pinned = withIP(node, deps_.journal, deps_.resolve);
  nodeIP = corecfg::readString(pinned, "ip");
  // Asked before the test for profiles, so that an overtaken attempt ends as cancelled and does
  // not show an error phase.
  if (cancelled()) return abandon();
  if (!haveProfiles || profiles->empty()) return fail("у ноды нет ни одного профиля");

  std::string reason = "ни один транспорт не прошёл";
  for (const auto& profile : *profiles) {
    if (!profile.is_object()) continue;
    if (cancelled()) return abandon();
    const std::string transport = corecfg::readString(profile, "transport");

    auto checkPort = deps_.freePort();
    // Finding no port ends the whole attempt, unlike a failed build or start, which moves on to
    // the next profile.
    if (!checkPort) return fail("не нашёл свободный порт: " + checkPort.error().text());
    int proxyPort = 0;
    if (mode == "proxy") {
      auto port = deps_.freePort();
      if (!port) return fail("не нашёл свободный порт: " + port.error().text());
      proxyPort = *port;
    }
    std::string adapterName = AdapterName ? AdapterName() : std::string();

    deps_.journal.add(journal::kInfo, "нода " + code + ", пробую " + transport + ", режим " + mode +
                                          ", mux=" + (mux ? "true" : "false"));
    auto document = deps_.build(
        {pinned, profile, uuid, mode, *checkPort, *user, *pass, proxyPort, mux, sites, adapterName, DNSViaTunnel});
    if (!document) {
      reason = "конфиг ядра не собрался: " + document.error().text();
      deps_.journal.add(journal::kFail, reason);
      continue;
    }
    if (auto err = startCore(*document)) {
      // startCore also returns an error when a cancel arrived during the start; asking here keeps
      // that from being journaled as the transport's failure.
      if (cancelled()) return abandon();
      reason = err->text();
      deps_.journal.add(journal::kFail, "ядро не поднялось на " + transport + ": " + reason);
      stopCore();
      continue;
    }
    CheckEntry entry{*checkPort, *user, *pass};
    bool works = deps_.health(entry, kProbeRequests, kProbeLimit);
    // A probe cut short by the cancel says nothing about the transport.
    if (cancelled()) return abandon();
    if (works) {
      deps_.journal.add(journal::kInfo, "туннель работает: " + code + " через " + transport);
      adapter = adapterName;
      retrying = false;
      check = entry;
      setPhase({.phase = std::string(proto::kPhaseOn),
                .node = code,
                .transport = transport,
                .since = deps_.clock.unixSeconds(),
                .proxyAddr = mode == "proxy" ? "127.0.0.1:" + std::to_string(proxyPort) : std::string()});
      startWatchdog();
      return std::nullopt;
    }
    reason = "трафик через " + transport + " не идёт";
    deps_.journal.add(journal::kWarn, "ядро поднялось, но " + reason);
    stopCore();
  }
  return fail(reason);
}

base::MaybeError Manager::startCore(const std::string& text) {
  auto config = deps_.core.load(text, "json");
  if (!config) return config.error().wrap("ядро не приняло конфиг");
  auto instance = deps_.core.create(**config);
  if (!instance) return instance.error().wrap("ядро не создалось");
  if (auto err = (*instance)->start()) {
    (*instance)->close();
    return err->wrap("ядро не запустилось");
  }
  {
    // start() ran without coreMu_, so a cancel may have come meanwhile. Comparing and storing
    // under one lock leaves no gap: either the cancel came first and the instance is closed below,
    // or server is set first and cancelAttempts finds it there to close.
    std::lock_guard lock(coreMu_);
    if (cancels_ == attemptCancelsSeen_) {
      server = std::move(*instance);
      return std::nullopt;
    }
  }
  (*instance)->close();
  return base::Error(kCancelledText);
}

// Takes the instance out under the lock but closes it outside, so a slow close does not hold up
// cancelAttempts or the counter's readers. A second call finds nothing and does nothing.
void Manager::stopCore() {
  std::unique_ptr<CoreInstance> old;
  {
    std::lock_guard lock(coreMu_);
    old = std::move(server);
  }
  if (old) old->close();
}

// Must not take mu, which the attempt being cancelled holds. A counter needs no reset, unlike a
// flag: an attempt that began at 3 sees 4 and gives up, while a connect made afterwards begins at
// 4 and runs.
void Manager::cancelAttempts(bool forGood) {
  std::lock_guard lock(coreMu_);
  ++cancels_;
  if (forGood) closed_ = true;
  // Closed here, under coreMu_, so that the attempt cannot free it meanwhile;
  // its own stopCore closes it once more, which is harmless.
  if (server) server->close();
}

std::uint64_t Manager::cancelsSoFar() {
  std::lock_guard lock(coreMu_);
  return cancels_;
}

bool Manager::cancelledSince(std::uint64_t seen) {
  std::lock_guard lock(coreMu_);
  return cancels_ != seen;
}

bool Manager::cancelled() { return cancelledSince(attemptCancelsSeen_); }

// No journal line and no phase of its own: the disconnect or stop that
// cancelled the attempt follows at once and says what happened.
base::Error Manager::abandon() {
  stopCore();
  std::lock_guard lock(coreMu_);
  return base::Error(closed_ ? kClosedText : kCancelledText);
}

base::Error Manager::fail(const std::string& reason) {
  deps_.journal.add(journal::kFail, "не подключились: " + reason);
  stopCore();
  setPhase({.phase = std::string(proto::kPhaseError), .error = reason});
  return base::Error(reason);
}

// Builds the status afresh, so whatever p leaves out is cleared; only the two switches carry over
// from the old one. A failure therefore shows no node or transport.
void Manager::setPhase(const Phase& p) {
  proto::Status next;
  next.Phase = p.phase;
  next.Node = p.node;
  next.Transport = p.transport;
  next.Error = p.error;
  next.Since = p.since;
  next.ProxyAddr = p.phase == proto::kPhaseOn ? p.proxyAddr : std::string();
  next.Mode = mode;
  next.Retry = p.retry;
  next.KillSwitch = status.KillSwitch;
  next.AutoStart = status.AutoStart;
  status = next;
  {
    std::lock_guard lock(snapMu);
    snap = status;
  }
  // mu is still held here, so the callback must not call back into methods that lock it.
  if (onState) onState(status);
}

void Manager::Disconnect() {
  // Comes before the lock: a running Connect holds mu and lets go early only when it sees the
  // counter change.
  cancelAttempts(false);
  std::lock_guard lock(mu);
  stopping = true;
  retrying = false;
  stopWatchdog();
  stopCore();
  deps_.journal.add(journal::kInfo, "VPN выключен в приложении");
  setPhase({.phase = std::string(proto::kPhaseOff)});
}

// Does not wait for an attempt in progress, which may probe several profiles in turn, but answers
// with the last snapshot. Traffic counters read here go into status and not into snap; when the
// read fails, the earlier numbers stay.
proto::Status Manager::Status() {
  std::unique_lock lock(mu, std::try_to_lock);
  if (!lock.owns_lock()) {
    std::lock_guard snapLock(snapMu);
    return snap;
  }
  if (status.Phase == proto::kPhaseOn && check.port != 0) {
    if (auto counters = deps_.readStats(check, mode == "proxy" ? "proxy-in" : "tun-in")) {
      status.Down = counters->down;
      status.Up = counters->up;
    }
  }
  return status;
}

void Manager::SetSwitches(bool killSwitch, bool autoStart) {
  std::lock_guard lock(mu);
  status.KillSwitch = killSwitch;
  status.AutoStart = autoStart;
  // The snapshot is updated too, or an answer given while mu is busy would show the old switches.
  std::lock_guard snapLock(snapMu);
  snap = status;
}

std::string Manager::Mode() {
  std::lock_guard lock(mu);
  return mode;
}

std::string Manager::Adapter() {
  std::lock_guard lock(mu);
  return adapter;
}

std::string Manager::NodeIP() {
  std::lock_guard lock(mu);
  return nodeIP;
}

std::string Manager::ProxyAddress() {
  std::lock_guard lock(mu);
  return mode == "proxy" && status.Phase == proto::kPhaseOn ? status.ProxyAddr : std::string();
}

// Unlike Disconnect, it cancels nothing and so waits for a running attempt to finish; it also
// leaves the phase and the journal as they are.
void Manager::Shutdown() {
  std::lock_guard lock(mu);
  stopping = true;
  stopWatchdog();
  stopCore();
}

void Manager::Close() {
  // closed_ is set before mu is asked for, so a Connect still waiting for mu is refused when its
  // turn comes. The second cancel inside Disconnect does not clear it.
  cancelAttempts(true);
  // Ends a retry task's wait at once; it sees `stopping` on waking.
  closing_.raise();
  Disconnect();
}

}  // namespace tunnel
