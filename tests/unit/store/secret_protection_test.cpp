#include "platform/secret_protection.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

class SecretProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    ::setenv("XDG_DATA_HOME", tmp_.path().c_str(), 1);
#endif
  }
  testing_support::TempDir tmp_;
};

TEST_F(SecretProtectionTest, RoundTripForTheSameUser) {
  std::string data = "{\"token\":\"секрет\"}" + std::string(1, '\0') + "tail";
  auto sealed = platform::protectForUser(data);
  ASSERT_TRUE(sealed) << sealed.error().text();
  EXPECT_EQ(sealed->find("секрет"), std::string::npos);
  auto opened = platform::unprotectForUser(*sealed);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened, data);
  // Sealed twice, never the same bytes.
  EXPECT_NE(*platform::protectForUser(data), *sealed);
}

TEST_F(SecretProtectionTest, EmptyAndTamperedDataAreRefused) {
  EXPECT_FALSE(platform::protectForUser(""));
  EXPECT_FALSE(platform::unprotectForUser(""));
  auto sealed = platform::protectForUser("payload");
  ASSERT_TRUE(sealed);
  std::vector<std::size_t> places = {0, sealed->size() - 1};
  // Wine's stand-in for the Windows call leaves some header fields in the
  // middle of its blob unchecked; Windows and the Linux seal check every byte.
  if (!testing_support::runningUnderWine()) places.push_back(sealed->size() / 2);
  for (std::size_t at : places) {
    std::string bad = *sealed;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    EXPECT_FALSE(platform::unprotectForUser(bad)) << "byte " << at;
  }
  EXPECT_FALSE(platform::unprotectForUser(sealed->substr(0, sealed->size() - 1)));
  EXPECT_FALSE(platform::unprotectForUser("short"));
}

}  // namespace
