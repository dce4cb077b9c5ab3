#include "sysproxy/sysproxy.hpp"

#include <string>

namespace sysproxy {
namespace {

const std::string enableName(kEnable);
const std::string serverName(kServer);
const std::string overrideName(kOverride);

// The address the tunnel offers, when the settings should point at it. A
// proxy-mode status without an address gives nothing to point at.
std::optional<std::string> wantedAddress(const std::optional<proto::Status>& status) {
  if (!status || status->Phase != proto::kPhaseOn || status->Mode != "proxy" || status->ProxyAddr.empty())
    return std::nullopt;
  return status->ProxyAddr;
}

// Writes a text value, or deletes it when the user had none.
void putBack(platform::InternetSettingsKey& key, const std::string& name, const std::string& previous) {
  if (previous.empty()) {
    key.remove(name);
  } else {
    key.writeText(name, previous);
  }
}

}  // namespace

void SystemProxy::syncProxy(const std::optional<proto::Status>& status) {
  std::lock_guard lock(mu_);
  if (dropped_) return;
  auto wanted = wantedAddress(status);
  auto state = profile_.Proxy();
  if (wanted) {
    if (*wanted != state.active || !stillOurs(state.active)) setProxy(*wanted, state);
  } else if (!state.active.empty()) {
    restoreProxy(state);
  }
}

void SystemProxy::dropProxy() {
  std::lock_guard lock(mu_);
  dropped_ = true;
  auto state = profile_.Proxy();
  if (!state.active.empty()) restoreProxy(state);
}

bool SystemProxy::stillOurs(const std::string& address) {
  if (seen_ == address) return true;
  auto key = settings_.open();
  if (key && (*key)->readText(serverName) == address) seen_ = address;
  return seen_ == address;
}

void SystemProxy::setProxy(const std::string& address, const store::ProxyState& state) {
  auto key = settings_.open();
  if (!key) {
    log_.Line("прокси не прописан: " + key.error().text());
    return;
  }
  auto& k = **key;
  store::ProxyState next{address, 0, {}, {}};
  // While our proxy is in place only its address changes, and the values to
  // put back stay those from before the first change. Once the settings hold
  // something else, that is the user's now, and a restore brings it back.
  if (!state.active.empty() && k.readText(serverName) == state.active) {
    next.prevEnable = state.prevEnable;
    next.prevServer = state.prevServer;
    next.prevOverride = state.prevOverride;
  } else {
    next.prevEnable = k.readNumber(enableName);
    next.prevServer = k.readText(serverName);
    next.prevOverride = k.readText(overrideName);
  }
  // Saved before the settings change, so that no crash can leave a proxy
  // that nobody remembers setting; a record whose proxy never reached the
  // settings is found out by the check above at the next start.
  profile_.SetProxy(next);
  k.writeNumber(enableName, 1);
  k.writeText(serverName, address);
  k.writeText(overrideName, std::string(kBypass));
  seen_ = address;
  refreshInternet();
  log_.Line("системный прокси: " + address);
}

void SystemProxy::restoreProxy(const store::ProxyState& state) {
  auto key = settings_.open();
  if (!key) {
    log_.Line("прокси не снят: " + key.error().text());
    return;
  }
  auto& k = **key;
  // A proxy the user set meanwhile is theirs and stays.
  if (k.readText(serverName) == state.active) {
    k.writeNumber(enableName, static_cast<std::uint32_t>(state.prevEnable));
    putBack(k, serverName, state.prevServer);
    putBack(k, overrideName, state.prevOverride);
  }
  profile_.SetProxy(store::ProxyState{});
  seen_.clear();
  refreshInternet();
  log_.Line("системный прокси снят");
}

void SystemProxy::refreshInternet() { settings_.refresh(); }

}  // namespace sysproxy
