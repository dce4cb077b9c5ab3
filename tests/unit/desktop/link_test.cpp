#include "desktop/link.hpp"

#include <gtest/gtest.h>

#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace desktop {
namespace {

using desktop_test::ScopedEnv;

constexpr const char* kSite = "https://site.test";

TEST(Link, Normalize) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"veltovpn://join/AbC", "https://site.test/join/AbC"},
      {"VELTOVPN://join/AbC", "https://site.test/join/AbC"},
      {"VeltoVPN://join/AbC", "https://site.test/join/AbC"},
      {"veltovpn://AbC", "https://site.test/join/AbC"},
      {"veltovpn:///join/AbC/", "https://site.test/join/AbC"},
      {"  veltovpn://join/AbC \r\n", "https://site.test/join/AbC"},
      {"\tveltovpn://AbC\t", "https://site.test/join/AbC"},
      {"veltovpn://", ""},
      {"veltovpn:///", ""},
      {"veltovpn:////// ", ""},
      {"veltovpn://join/", "https://site.test/join/join"},
      {"veltovpn://join", "https://site.test/join/join"},
      {"veltovpn://Join/x", "https://site.test/join/Join/x"},
      {"veltovpn://JOIN/x", "https://site.test/join/JOIN/x"},
      {"veltovpn://join//AbC", "https://site.test/join//AbC"},
      {"veltovpn://join/a/b?c=d", "https://site.test/join/a/b?c=d"},
      // Not a link of ours: trimmed, otherwise as it came.
      {"  https://example.test/x  ", "https://example.test/x"},
      {"veltovpn:/join/AbC", "veltovpn:/join/AbC"},
      {"AbC", "AbC"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeLink(c.in, kSite), c.want) << c.in;
}

TEST(Link, SiteOriginWithTrailingSlash) {
  EXPECT_EQ(normalizeLink("veltovpn://AbC", "https://site.test/"), "https://site.test/join/AbC");
}

TEST(Link, FolderFallbacks) {
  auto root = [](std::string s) { return std::filesystem::path(s) / "VeltoVPN"; };
  EXPECT_EQ(linkFolderFrom("/a", "/p", "/c"), root("/a"));
  EXPECT_EQ(linkFolderFrom("", "/p", "/c"), root("/p"));
  EXPECT_EQ(linkFolderFrom(std::nullopt, "/p", "/c"), root("/p"));
  EXPECT_EQ(linkFolderFrom(std::nullopt, "", "/c"), root("/c"));
  EXPECT_EQ(linkFolderFrom(std::nullopt, std::nullopt, "/c"), root("/c"));
  EXPECT_EQ(linkFolderFrom("", "", std::nullopt), std::filesystem::path("VeltoVPN"));
  EXPECT_EQ(linkFolderFrom(std::nullopt, std::nullopt, ""), std::filesystem::path("VeltoVPN"));
}

class PendingLink : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
  ScopedEnv appData_{"APPDATA", dir_.path().string()};
  ScopedEnv userProfile_{"USERPROFILE", std::nullopt};
};

TEST_F(PendingLink, RoundTripDeletesOnTake) {
  EXPECT_EQ(linkPath(), dir_.path() / "VeltoVPN" / "pending.link");
  EXPECT_EQ(takeLink(), "");

  putLink(" VELTOVPN://join/AbC/ ", kSite);
  std::ifstream in(linkPath(), std::ios::binary);
  std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  EXPECT_EQ(stored, "https://site.test/join/AbC");
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(linkPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  EXPECT_EQ(takeLink(), "https://site.test/join/AbC");
  EXPECT_FALSE(std::filesystem::exists(linkPath()));
  EXPECT_EQ(takeLink(), "");
  // Nothing else is left in the folder either.
  EXPECT_TRUE(std::filesystem::is_empty(linkPath().parent_path()));
}

TEST_F(PendingLink, LaterLinkReplacesEarlier) {
  putLink("veltovpn://first", kSite);
  putLink("veltovpn://second", kSite);
  EXPECT_EQ(takeLink(), "https://site.test/join/second");
}

TEST_F(PendingLink, TakeTrimsWhatTheFileHolds) {
  std::filesystem::create_directories(linkPath().parent_path());
  std::ofstream(linkPath(), std::ios::binary) << "\n  https://site.test/join/x \r\n";
  EXPECT_EQ(takeLink(), "https://site.test/join/x");
}

TEST_F(PendingLink, OversizedFileIsDroppedUnread) {
  std::filesystem::create_directories(linkPath().parent_path());
  std::ofstream(linkPath(), std::ios::binary) << std::string(200 * 1024, 'x');
  EXPECT_EQ(takeLink(), "");
  EXPECT_TRUE(std::filesystem::is_empty(linkPath().parent_path()));
}

TEST_F(PendingLink, UserProfileWhenNoAppData) {
  ScopedEnv noAppData("APPDATA", std::nullopt);
  ScopedEnv profile("USERPROFILE", dir_.path().string());
  EXPECT_EQ(linkPath(), dir_.path() / "VeltoVPN" / "pending.link");
  putLink("veltovpn://AbC", kSite);
  EXPECT_EQ(takeLink(), "https://site.test/join/AbC");
}

#ifndef _WIN32
TEST_F(PendingLink, ProfileFolderRuleWhenNeitherIsSet) {
  ScopedEnv noAppData("APPDATA", std::nullopt);
  ScopedEnv config("XDG_CONFIG_HOME", dir_.path().string());
  EXPECT_EQ(linkPath(), dir_.path() / "VeltoVPN" / "pending.link");
  putLink("veltovpn://AbC", kSite);
  EXPECT_EQ(takeLink(), "https://site.test/join/AbC");
}
#endif

TEST_F(PendingLink, UnwritableFolderIsQuiet) {
  // A file where the folder should be: nothing is saved, nothing breaks.
  std::ofstream(dir_.path() / "VeltoVPN") << "x";
  putLink("veltovpn://AbC", kSite);
  EXPECT_EQ(takeLink(), "");
}

}  // namespace
}  // namespace desktop
