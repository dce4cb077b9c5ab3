#include "servicectl/install_log.hpp"

#include <vector>

#include "base/text.hpp"
#include "common/files.hpp"
#include "platform/service_control.hpp"

namespace servicectl {

std::string lastInstallLines(std::string_view log) {
  std::vector<std::string> lines;
  std::string_view rest = text::trimSpace(log);
  for (;;) {
    auto lf = rest.find('\n');
    lines.emplace_back(rest.substr(0, lf));
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (lines.size() > 3) lines.erase(lines.begin(), lines.end() - 3);
  return std::string(text::trimSpace(text::join(lines, "; ")));
}

std::string installLog(const std::filesystem::path& dataFolder) {
  auto data = files::readAll(dataFolder / platform::kInstallLogFile);
  return data ? lastInstallLines(*data) : std::string();
}

}  // namespace servicectl
