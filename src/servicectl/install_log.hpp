#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/data_dir.hpp"

// What the last installations said, for the page that explains why the
// service is missing.
namespace servicectl {

// The last three lines of the text joined with "; ", blanks at both ends removed.
std::string lastInstallLines(std::string_view log);

// lastInstallLines of the installation log in `dataFolder`; empty when it cannot be read.
std::string installLog(const std::filesystem::path& dataFolder = datadir::dataDir());

}  // namespace servicectl
