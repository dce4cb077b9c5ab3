#include "common/data_dir.hpp"

#include "base/text.hpp"
#include "platform/system.hpp"

namespace datadir {

std::filesystem::path dataDirFrom(const std::optional<std::string>& programData, const std::string& fallbackRoot) {
  const std::string& root = programData && !programData->empty() ? *programData : fallbackRoot;
  return text::pathFromUtf8(root) / "VeltoVPN";
}

std::filesystem::path dataDir() { return dataDirFrom(platform::getEnv("ProgramData"), platform::defaultProgramData()); }

}  // namespace datadir
