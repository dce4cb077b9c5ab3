// The service's files: written whole through temporary files that nobody can
// have prepared, in a folder that is the service's own.
#include "common/files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "service/state_files.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".tmp") names.push_back(e.path().filename().string());
  return names;
}

// Two "settings" commands at once each write their own temporary file; the
// file is always one whole setting or the other.
TEST(StateFiles, ConcurrentSettingsNeverMixTheirFiles) {
  TempDir dir;
  service::StateFiles files(dir.path());
  const std::string on = R"({"kill_switch":true})", off = R"({"kill_switch":false})";
  std::atomic<bool> writing{true};
  std::vector<std::string> seen;
  std::thread reader([&] {
    while (writing) {
      auto data = files::readAll(files.settingsPath());
      if (data && *data != on && *data != off) seen.push_back(*data);
    }
  });
  std::thread a([&] {
    for (int i = 0; i < 300; ++i) files.saveSettings(true);
  });
  std::thread b([&] {
    for (int i = 0; i < 300; ++i) files.saveSettings(false);
  });
  a.join();
  b.join();
  writing = false;
  reader.join();
  EXPECT_TRUE(seen.empty()) << seen.front();
  auto last = files::readAll(files.settingsPath());
  EXPECT_TRUE(last == on || last == off);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(Files, TemporaryNamesAreFreshEachTime) {
  auto a = files::tempNameFor("/d/resume.json"), b = files::tempNameFor("/d/resume.json");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), fs::path("/d"));
  EXPECT_EQ(a->filename().string().rfind("resume.json.", 0), 0u);
  EXPECT_EQ(a->extension(), ".tmp");
  EXPECT_EQ(a->filename().string().size(), std::string("resume.json.").size() + 16 + 4);
}

// A new file never opens what is already in its place.
TEST(Files, NewFilesNeverOpenWhatIsThere) {
  TempDir dir;
  fs::path planted = dir / "planted";
  ASSERT_TRUE(files::replaceWhole(planted, "planter's"));
  EXPECT_EQ(platform::writeNewFile(planted, "secret", platform::FileAccess::Private), platform::NewFile::Exists);
  EXPECT_EQ(files::readAll(planted), "planter's");
#ifndef _WIN32
  fs::path victim = dir / "victim";
  ASSERT_TRUE(files::replaceWhole(victim, "victim's"));
  fs::create_symlink(victim, dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* name : {"link", "dangling"}) {
    EXPECT_EQ(platform::writeNewFile(dir / name, "secret", platform::FileAccess::Private), platform::NewFile::Exists)
        << name;
  }
  EXPECT_EQ(files::readAll(victim), "victim's");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
#endif
}

#ifndef _WIN32

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Files, ModeIsExactlyTheIntendedOneWhateverTheUmask) {
  TempDir dir;
  for (mode_t mask : {mode_t(0), mode_t(077), mode_t(022)}) {
    mode_t old = ::umask(mask);
    files::replaceWhole(dir / "shared", "x");
    files::replaceWhole(dir / "private", "x", platform::FileAccess::Private);
    ::umask(old);
    EXPECT_EQ(modeOf(dir / "shared"), 0644u) << mask;
    EXPECT_EQ(modeOf(dir / "private"), 0600u) << mask;
  }
}

// What a user could have put into or in place of the folder before the
// service secured it is gone, and links lead nowhere.
TEST(DataFolder, PlantedLinksAndSecondNamesAreRemovedAtStart) {
  TempDir dir;
  fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  ASSERT_TRUE(files::replaceWhole(elsewhere / "victim", "victim's"));
  fs::path folder = dir / "VeltoVPN";
  fs::create_directory_symlink(elsewhere, folder);

  ASSERT_FALSE(platform::secureDataFolder(folder));
  EXPECT_FALSE(fs::is_symlink(folder));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(modeOf(folder), 0755u);
  EXPECT_TRUE(fs::exists(elsewhere / "victim"));

  fs::permissions(folder, fs::perms::all);
  fs::create_symlink(elsewhere / "victim", folder / "journal.txt");
  fs::create_hard_link(elsewhere / "victim", folder / "veltovpn.log");
  ASSERT_TRUE(files::replaceWhole(folder / "service.json", "{}"));
  ASSERT_FALSE(platform::secureDataFolder(folder));
  EXPECT_EQ(modeOf(folder), 0755u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "journal.txt")));
  EXPECT_FALSE(fs::exists(folder / "veltovpn.log"));
  EXPECT_EQ(files::readAll(folder / "service.json"), "{}");
  EXPECT_EQ(files::readAll(elsewhere / "victim"), "victim's");
}

// A link planted under a state file's name is replaced, never written through.
TEST(StateFiles, LinksInPlaceOfTheFilesAreReplacedNotFollowed) {
  TempDir dir;
  ASSERT_TRUE(files::replaceWhole(dir / "victim", "victim's"));
  service::StateFiles files(dir / "VeltoVPN");
  fs::create_directories(dir / "VeltoVPN");
  fs::create_symlink(dir / "victim", files.settingsPath());
  fs::create_symlink(dir / "victim", files.resumePath());
  files.saveSettings(true);
  files.saveResume({.Kind = "connect", .UUID = "secret"});
  EXPECT_EQ(files::readAll(dir / "victim"), "victim's");
  EXPECT_FALSE(fs::is_symlink(files.settingsPath()));
  EXPECT_FALSE(fs::is_symlink(files.resumePath()));
  EXPECT_EQ(modeOf(files.resumePath()), 0600u);
}

#endif

}  // namespace
