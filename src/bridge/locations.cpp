// Preferences, the location configuration with measured latencies, and the
// requests that change which server this computer is given.
#include "api/endpoints.hpp"
#include "base/text.hpp"
#include "bridge/bridge.hpp"
#include "bridge/config_doc.hpp"

namespace bridge {
namespace {

const char* const kPrefsUnreadable = "настройки не разобраны";

}  // namespace

store::PingMap Bridge::currentPings() {
  std::lock_guard lock(mu_);
  if (!pings_ || pings_->empty()) pings_ = d_.profile.Pings();
  return *pings_;
}

void Bridge::setPings(const store::PingMap& pings) {
  std::lock_guard lock(mu_);
  pings_ = pings;
}

bool Bridge::tunnelBusy() {
  auto reply = d_.ask(proto::Command{.Kind = "status"});
  if (!reply || !reply->Status) return false;
  const auto& phase = reply->Status->Phase;
  return phase == proto::kPhaseOn || phase == proto::kPhaseConnecting;
}

std::string Bridge::prefs() { return reply(Json(store::prefsToJson(d_.profile.GetPrefs()))); }

std::string Bridge::setPrefs(const std::string& prefsJson) {
  auto decoded = doc::parseObject(prefsJson);
  if (!decoded) return reply(base::Error(kPrefsUnreadable));
  store::Prefs wanted = store::prefsFromJson(*decoded);
  d_.profile.SetPrefs(wanted);
  if (!wanted.lang.empty()) d_.api.setLanguage(wanted.lang);
  if (auto err = d_.setAutoStart(d_.profile.GetPrefs().autoStart)) return reply(*err);
  return prefs();
}

Answer Bridge::configAnswer() {
  store::PingMap sent = currentPings();
  auto out = d_.api.Config(doc::apiPings(sent));
  if (!out.ok()) {
    const api::Error* backend = api::backendError(*out.failure);
    if (backend == nullptr || backend->Code != 401) {
      // Offline, the page keeps its locations and can still connect from
      // what it was given last.
      if (auto stored = doc::parseObject(d_.profile.Config())) {
        (*stored)["offline"] = true;
        (*stored)["pings"] = doc::pingsJson(currentPings());
        return Answer::value(std::move(*stored));
      }
    }
    return Answer::fail(*out.failure);
  }
  api::Map config = std::move(*out.value);
  remember(config);

  bool measure = sent.empty() || doc::text(config, "assign_reason") == "need_pings";
  auto hosts = doc::nodeHosts(config);
  // A running tunnel would carry the probes, and its times mean nothing.
  if (measure && !hosts.empty() && !tunnelBusy()) {
    pinger::Latencies measured = d_.measure(hosts);
    if (!measured.empty()) {
      setPings(measured);
      d_.profile.SetPings(measured);
      auto again = d_.api.Config(doc::apiPings(measured));
      if (again.ok()) {
        config = std::move(*again.value);
        remember(config);
      }
    }
  }
  config["pings"] = doc::pingsJson(currentPings());
  return Answer::value(std::move(config));
}

std::string Bridge::config() { return answer(configAnswer()); }

std::string Bridge::selectCountry(const std::string& location) {
  store::PingMap pings = currentPings();
  auto out = d_.api.Location(location, doc::apiPings(pings));
  if (!out.ok()) return reply(*out.failure, session());
  api::Map config = std::move(*out.value);
  remember(config);
  auto state = d_.ask(proto::Command{.Kind = "status"});
  // Connected, the tunnel moves to the server just assigned.
  if (state && state->Status && state->Status->Phase == proto::kPhaseOn) connectAnswer();
  config["pings"] = doc::pingsJson(pings);
  return reply(config);
}

std::string Bridge::trial() {
  auto out = d_.api.call("POST", api::path::kTrial, std::nullopt, true);
  if (!out.ok()) return reply(*out.failure, session());
  return answer(configAnswer());
}

std::string Bridge::promo(const std::string& code) {
  api::Map body{{"code", std::string(text::trimSpace(code))}};
  auto out = d_.api.call("POST", api::path::kPromo, body, true);
  if (!out.ok()) return reply(*out.failure, session());
  remember(*out.value);
  return reply(*out.value);
}

std::string Bridge::cabinet() {
  std::string lang = d_.api.language();
  std::string segment = lang.empty() || lang == "ru" ? std::string() : "/" + api::pathEscape(lang);
  if (auto err = d_.open(d_.siteOrigin + segment + "/cabinet#tariffs")) return reply(*err);
  return reply(Json(nullptr));
}

}  // namespace bridge
