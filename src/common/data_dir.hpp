#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The machine-wide folder "VeltoVPN" under ProgramData that holds the service's
// files and the shared diagnostic log.
namespace datadir {

// `programData` is the variable's value; unset or empty falls back to the
// system's default root.
std::filesystem::path dataDirFrom(const std::optional<std::string>& programData, const std::string& fallbackRoot);

std::filesystem::path dataDir();

}  // namespace datadir
