#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Where the desktop program writes its diagnostic log.
namespace desktop {

// The service's data folder when the program may write there (the folder can
// be made and a probe file created and removed in it), else the profile's
// folder. The service keeps its folder closed to users, so an ordinary user's
// program logs beside its profile.
std::filesystem::path traceDirFrom(const std::optional<std::string>& programData,
                                   const std::filesystem::path& profileDir);
std::filesystem::path traceDir();

}  // namespace desktop
