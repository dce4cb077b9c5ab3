// The problem report, the version check, and the service screen's actions.
#include <algorithm>

#include "bridge/bridge.hpp"

namespace bridge {
namespace {

constexpr std::size_t kJournalLines = 100;

const char* yesNo(bool v) { return v ? "true" : "false"; }

// The answer member's default text form; a member that is not a boolean
// reads as false, as the page treats it.
const char* flag(const api::Map& answer, const char* key) {
  auto it = answer.find(key);
  return yesNo(it != answer.end() && it->is_boolean() && it->get<bool>());
}

}  // namespace

std::string Bridge::buildReport(const std::string& message) {
  std::string r = "Velto VPN для Windows " + d_.version + "\n";
  r += "Windows: " + d_.windowsDescription + "\n";
  if (std::string email = d_.profile.Email(); !email.empty()) r += "Почта: " + email + "\n";

  store::Prefs prefs = d_.profile.GetPrefs();
  std::string mode = prefs.mode.empty() ? "tunnel" : prefs.mode;
  r += "Режим: " + mode;
  if (mode == "sites") r += " (" + std::to_string(prefs.sites.size()) + " сайтов)";
  r += "\n";

  servicectl::State state = d_.serviceState();
  r += std::string("Служба: стоит=") + yesNo(state.installed) + ", работает=" + yesNo(state.running) + "\n";

  auto status = d_.ask(proto::Command{.Kind = "status"});
  if (!status) {
    r += "Туннель: со службой нет связи (" + status.error().text() + ")\n";
  } else if (const auto& s = status->Status) {
    r += "Туннель: " + s->Phase + ", нода " + s->Node + ", транспорт " + s->Transport + "\n";
    if (!s->Error.empty()) r += "Последняя ошибка: " + s->Error + "\n";
  }

  store::PingMap pings;
  {
    std::lock_guard lock(mu_);
    if (pings_) pings = *pings_;
  }
  if (!pings.empty()) {
    r += "Задержки:";
    for (const auto& [code, ms] : pings) r += " " + code + "=" + std::to_string(ms) + "мс";
    r += "\n";
  }

  if (!message.empty()) r += "\nЧеловек пишет:\n" + message + "\n";

  auto journal = d_.ask(proto::Command{.Kind = "journal"});
  if (journal && !journal->Journal.empty()) {
    const auto& lines = journal->Journal;
    std::size_t from = lines.size() - std::min(lines.size(), kJournalLines);
    r += "\nЖурнал подключения:\n";
    for (std::size_t i = from; i < lines.size(); ++i) {
      r += lines[i];
      r += "\n";
    }
  }
  return r;
}

std::string Bridge::reportText() { return reply(Json{{"text", buildReport("")}}); }

std::string Bridge::report(const std::string& message) {
  std::string details = buildReport(message);
  if (auto failure = d_.api.Report(message, details)) return reply(*failure, session());
  return reply(Json(nullptr));
}

std::string Bridge::update() {
  auto out = d_.api.Update();
  if (!out.ok()) {
    d_.log.Line("проверка версии не вышла: " + api::failureText(*out.failure));
    return reply(*out.failure, session());
  }
  d_.log.Line(std::string("проверка версии: новее=") + flag(*out.value, "update_available") +
              ", требуется=" + flag(*out.value, "update_required"));
  return reply(*out.value);
}

std::string Bridge::installService() {
  d_.log.Line("нажали «поставить службу»");
  if (auto err = d_.elevateInstall()) {
    d_.log.Line("запрос прав не прошёл: " + err->text());
    return reply(*err);
  }
  return reply(Json(nullptr));
}

std::string Bridge::restartService() {
  d_.log.Line("нажали «перезапустить службу»");
  if (auto err = d_.restartService()) {
    d_.log.Line("перезапуск не прошёл: " + err->text());
    return reply(*err);
  }
  return reply(Json(nullptr));
}

std::string Bridge::installLog() { return reply(Json{{"reason", d_.installLog()}}); }

}  // namespace bridge
