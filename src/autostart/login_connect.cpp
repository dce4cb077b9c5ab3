#include "autostart/login_connect.hpp"

#include <nlohmann/json.hpp>

#include "common/json_parse.hpp"

namespace autostart {
namespace {

// The envelope's `error`; empty when the connection was made. An answer that
// is no envelope at all counts as a failure too.
std::string envelopeError(const std::string& envelope) {
  auto j = jsonf::parse(envelope, false);
  if (!j.is_object()) return "непонятный ответ на подключение";
  auto it = j.find("error");
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

void autoConnectAtLogin(const LoginDeps& deps) {
  if (deps.profile.Token().empty()) return;
  for (std::size_t i = 0; i < kSchedule.size(); ++i) {
    const int attempt = static_cast<int>(i) + 1;
    if (deps.clock.waitOrStop(deps.stop, kSchedule[i])) return;
    proto::Command status;
    status.Kind = "status";
    auto reply = deps.ask(status);
    // The service is not up yet: this attempt is used up.
    if (!reply || !reply->Status) continue;
    const auto& phase = reply->Status->Phase;
    if (phase == proto::kPhaseOn || phase == proto::kPhaseConnecting) return;
    auto error = envelopeError(deps.connect());
    if (error.empty()) {
      deps.log.Line("подключение при входе в систему: готово (попытка " + std::to_string(attempt) + ")");
      return;
    }
    deps.log.Line("подключение при входе в систему не вышло (попытка " + std::to_string(attempt) + "): " + error);
  }
}

}  // namespace autostart
