#include "common/data_dir.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DataDir, ProgramDataOrTheSystemDefault) {
  EXPECT_EQ(datadir::dataDirFrom(std::string("/srv/pd"), "/var/lib"), std::filesystem::path("/srv/pd") / "VeltoVPN");
  EXPECT_EQ(datadir::dataDirFrom(std::string(""), "/var/lib"), std::filesystem::path("/var/lib") / "VeltoVPN");
  EXPECT_EQ(datadir::dataDirFrom(std::nullopt, "/var/lib"), std::filesystem::path("/var/lib") / "VeltoVPN");
}

}  // namespace
