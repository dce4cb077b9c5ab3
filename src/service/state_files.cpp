#include "service/state_files.hpp"

#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "common/json_parse.hpp"

namespace service {

bool StateFiles::loadSettings() const {
  auto data = files::readAll(settingsPath());
  if (!data) return false;
  auto j = jsonf::parse(*data, false);
  if (!j.is_object()) return false;
  auto it = j.find("kill_switch");
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

void StateFiles::saveSettings(bool killSwitch) const {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  nlohmann::ordered_json j;
  j["kill_switch"] = killSwitch;
  files::replaceWhole(settingsPath(), j.dump());
}

void StateFiles::saveResume(const proto::Command& command) const {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  files::replaceWhole(resumePath(), proto::encode(command), platform::FileAccess::Private);
}

bool StateFiles::resumeExists() const {
  std::error_code ec;
  return std::filesystem::exists(resumePath(), ec);
}

void StateFiles::clearResume() const {
  std::error_code ec;
  std::filesystem::remove(resumePath(), ec);
}

}  // namespace service
