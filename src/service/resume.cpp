#include "service/resume.hpp"

#include "common/files.hpp"

namespace service {

std::chrono::seconds resumeWait(int attempt) {
  static constexpr int kWaits[] = {0, 5, 10, 20, 30};
  if (attempt >= 1 && attempt <= 5) return std::chrono::seconds(kWaits[attempt - 1]);
  return std::chrono::seconds(60);
}

void resume(handler& h, const StateFiles& files, journal::Journal& journal, common::Clock& clock,
            const std::function<std::chrono::milliseconds()>& uptime) {
  auto data = files::readAll(files.resumePath());
  if (!data) return;
  if (uptime() < std::chrono::seconds(180)) {
    journal.add(journal::kInfo, "компьютер только что включён — VPN не поднимаю, ждёт человека");
    files.clearResume();
    return;
  }
  auto command = proto::decodeCommand(*data);
  if (!command || command->Kind != "connect") {
    files.clearResume();
    return;
  }
  journal.add(journal::kInfo, "служба перезапустилась при включённом VPN — подключаю снова");
  for (int attempt = 1;; ++attempt) {
    if (clock.waitOrStop(h.stop, resumeWait(attempt))) return;
    if (!files.resumeExists()) return;
    auto phase = h.manager.Status().Phase;
    if (phase == proto::kPhaseOn || phase == proto::kPhaseConnecting) return;
    if (h.handle(*command).Error.empty()) return;
  }
}

}  // namespace service
