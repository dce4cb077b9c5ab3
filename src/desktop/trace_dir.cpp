/*
 * Chooses the log folder by trying it out: the shared data folder is taken if a file can be made
 * there, otherwise the profile's folder, which is returned untested.
 */
#include "desktop/trace_dir.hpp"

#include <system_error>

#include "common/data_dir.hpp"
#include "common/files.hpp"
#include "platform/system.hpp"
#include "store/profile.hpp"

namespace desktop {
namespace {

bool writable(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  const auto probe = folder / ".probe";
  // create_directories also succeeds for an existing folder that this user may not write to, so
  // only making a file settles it.
  if (!platform::appendFile(probe, "")) return false;
  std::filesystem::remove(probe, ec);
  return true;
}

}  // namespace

std::filesystem::path traceDirFrom(const std::optional<std::string>& programData,
                                   const std::filesystem::path& profileDir) {
  // An unset or empty variable skips the trial and goes straight to the profile's folder.
  if (programData && !programData->empty()) {
    auto folder = datadir::dataDirFrom(programData, platform::defaultProgramData());
    if (writable(folder)) return folder;
  }
  return profileDir;
}

std::filesystem::path traceDir() { return traceDirFrom(platform::getEnv("ProgramData"), store::Dir()); }

}  // namespace desktop
