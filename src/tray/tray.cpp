/*
 * Turns each status finding into what the user sees: apply remembers the new phase, location and
 * retry flag, then updates the tip, badge and icon and decides on a balloon last. The phase before
 * the change is handed on, because balloons depend on the transition and not on the new state
 * alone. A change of language takes another path, setTexts, which redraws from the remembered
 * phase. Until the first apply that phase is empty, and an empty phase reads as not connected.
 */
#include "tray/tray.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "common/proto.hpp"

namespace tray {
namespace {

constexpr std::string_view kTitle = "Velto VPN — ";

}  // namespace

void Tray::apply(const std::string& phase, const std::string& location, bool retry) {
  if (phase == phase_ && location == location_ && retry == retry_) return;
  std::string old = phase_;
  phase_ = phase;
  location_ = location;
  retry_ = retry;
  log_.Line("состояние: " + old + " → " + phase + (location.empty() ? "" : " (" + location + ")"));
  shell_.setTip(tip(phase, location));
  const bool on = phase == proto::kPhaseOn;
  setBadge(on);
  shell_.setIcon(on);
  // Cleared before balloons runs: a user who switches off after a loss and then connects again
  // (off, connecting, on) gets no "back" balloon.
  if (phase == proto::kPhaseOff) lost_ = false;
  balloons(old);
}

void Tray::balloons(const std::string& old) {
  const auto& now = phase_;
  auto lost = [&] {
    lost_ = true;
    shell_.balloon(texts_.tr("lost", "Связь оборвалась"), texts_.tr("lost_text", "Поднимаю туннель заново."),
                   BalloonKind::Warning);
  };
  auto back = [&] {
    lost_ = false;
    shell_.balloon(texts_.tr("back", "Снова на связи"), std::string(text::trimSpace(location_)), BalloonKind::Info);
  };
  // The first matching branch wins, and lost_ keeps one outage to one warning. On to error warns
  // once; a following connecting with retry adds nothing, and the next on shows "back" and clears
  // the flag.
  if (!lost_ && now == proto::kPhaseError && old == proto::kPhaseOn) {
    lost();
  } else if (!lost_ && now == proto::kPhaseConnecting && retry_) {
    lost();
  } else if (now == proto::kPhaseOn && lost_) {
    back();
  } else if (now == kPhaseService && (old == proto::kPhaseOn || old == proto::kPhaseConnecting)) {
    shell_.balloon(texts_.tr("stopped", "Служба остановлена"),
                   texts_.tr("stopped_text", "Защита снята, интернет идёт напрямую."), BalloonKind::Warning);
  } else if (now == proto::kPhaseOn && (old == proto::kPhaseError || old == kPhaseService)) {
    // No loss was announced on this path: an error gave way to a connection, or the service
    // answered again already connected.
    back();
  }
}

std::string Tray::tip(const std::string& phase, const std::string& location) {
  std::string out(kTitle);
  if (phase == proto::kPhaseOn) {
    out += texts_.tr("on", "подключено");
    if (!location.empty()) out += ": " + location;
  } else if (phase == proto::kPhaseError) {
    out += texts_.tr("error", "не удалось подключиться");
  } else if (phase == kPhaseService) {
    out += texts_.tr("no_service", "служба не отвечает");
  } else if (phase == proto::kPhaseConnecting) {
    out += texts_.tr("connecting", "подключаюсь");
  } else {
    out += texts_.tr("off", "не подключено");
  }
  return out;
}

void Tray::setBadge(bool connected) {
  auto text = connected ? texts_.tr("on", "подключено") : texts_.tr("off", "не подключено");
  shell_.setBadge(connected, std::string(kTitle) + text);
}

std::string Tray::setTexts(std::string_view json) {
  nlohmann::json envelope;
  if (auto err = texts_.replace(json)) {
    envelope["error"] = err->text();
    // The decoder's message may quote a piece of the page's text cut
    // mid-character.
    return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // Redrawn here because the next poll with an unchanged state returns early in apply and would
  // leave the old language showing.
  shell_.setTip(tip(phase_, location_));
  setBadge(phase_ == proto::kPhaseOn);
  shell_.textsChanged();
  envelope["data"] = nullptr;
  return envelope.dump();
}

std::vector<MenuEntry> Tray::menu() {
  // Connecting counts as busy, so the first item then offers to disconnect; an error or a silent
  // service offers to connect.
  const bool busy = phase_ == proto::kPhaseOn || phase_ == proto::kPhaseConnecting;
  return {
      {MenuItem::Toggle, busy ? texts_.tr("disconnect", "Отключить") : texts_.tr("connect", "Подключить")},
      {MenuItem::Open, texts_.tr("open", "Открыть программу")},
      {MenuItem::Exit, texts_.tr("exit", "Выход")},
  };
}

}  // namespace tray
