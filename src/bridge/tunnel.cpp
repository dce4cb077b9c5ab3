// The tunnel, which lives in the service: each operation is one command over
// the control channel.
#include "bridge/bridge.hpp"
#include "bridge/config_doc.hpp"

namespace bridge {
namespace {

const char* const kSignInFirst = "сначала войдите";
const char* const kNoNode = "нода ещё не назначена — обновите список локаций";
const char* const kStoredDamaged = "сохранённая конфигурация не читается — обновите список локаций";
const char* const kRefused = "служба не подключила туннель";

// The record's members as the service writes them.
Json statusJson(const std::optional<proto::Status>& status) {
  if (!status) return Json(nullptr);
  return Json::parse(proto::encode(*status));
}

}  // namespace

Answer Bridge::connectAnswer() {
  std::string stored = d_.profile.Config();
  if (stored.empty()) return Answer::fail(base::Error(kSignInFirst));
  auto config = doc::parseObject(stored);
  if (!config) return Answer::fail(base::Error(kStoredDamaged));
  auto chosen = doc::assignment(*config);
  if (!chosen) return Answer::fail(base::Error(kNoNode));
  auto node = doc::encode(chosen->node);
  if (!node) return Answer::fail(base::Error(kStoredDamaged));

  store::Prefs prefs = d_.profile.GetPrefs();
  proto::Command command{.Kind = "connect",
                         .Node = *node,
                         .UUID = chosen->uuid,
                         .Mux = d_.profile.Mux(),
                         .Mode = prefs.mode,
                         .Sites = prefs.sites};
  auto reply = d_.ask(command);
  if (!reply) return Answer::fail(reply.error());
  if (!reply->OK) {
    d_.log.Line("подключение не вышло: " + reply->Error);
    return Answer::fail(base::Error(reply->Error.empty() ? kRefused : reply->Error));
  }
  if (const auto& s = reply->Status) {
    d_.log.Line("служба ответила на подключение: " + s->Phase + ", нода " + s->Node + ", транспорт " + s->Transport);
  }
  return Answer::value(statusJson(reply->Status));
}

std::string Bridge::connect() { return answer(connectAnswer()); }

std::string Bridge::disconnect() {
  auto reply = d_.ask(proto::Command{.Kind = "disconnect"});
  if (!reply) return bridge::reply(reply.error());
  return bridge::reply(statusJson(reply->Status));
}

std::string Bridge::status() {
  auto reply = d_.ask(proto::Command{.Kind = "status"});
  if (!reply) {
    servicectl::State state = d_.serviceState();
    if (state.installed && !state.running) d_.wake();
    return bridge::reply(Json{{"serviceMissing", true},
                              {"serviceInstalled", state.installed},
                              {"serviceRunning", state.running},
                              {"reason", reply.error().text()}});
  }
  Json j = reply->Status ? statusJson(reply->Status) : Json::object();
  j["autoStart"] = d_.profile.GetPrefs().autoStart;
  return bridge::reply(j);
}

std::string Bridge::setKillSwitch(bool on) {
  auto reply = d_.ask(proto::Command{.Kind = "settings", .KillSwitch = on});
  if (!reply) return bridge::reply(reply.error());
  return bridge::reply(statusJson(reply->Status));
}

std::string Bridge::journal() {
  auto reply = d_.ask(proto::Command{.Kind = "journal"});
  if (!reply) return bridge::reply(reply.error());
  Json lines = reply->Journal.empty() ? Json(nullptr) : Json(reply->Journal);
  return bridge::reply(Json{{"lines", lines}});
}

}  // namespace bridge
