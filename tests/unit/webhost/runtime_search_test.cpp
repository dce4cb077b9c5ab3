#include <gtest/gtest.h>

#include <map>

#include "webhost/runtime_search.hpp"

namespace {

using webhost::Arch;
using webhost::Hive;
using webhost::RegistryView;
using webhost::RuntimeChoice;
using webhost::RuntimeKey;

constexpr const char* kStable = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const char* kBeta = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr const char* kCanary = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
constexpr const char* kFolder = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\";

TEST(RuntimeSearch, FindsTheLibraryOfARecentEnoughRuntimeForThisArchitecture) {
  const std::string lib = "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
  struct Case {
    std::string folder;
    Arch arch;
    std::optional<std::string> library;
  };
  for (const auto& c : std::vector<Case>{
           {std::string(kFolder) + "120.0.2210.91", Arch::X64, std::string(kFolder) + "120.0.2210.91" + lib},
           {std::string(kFolder) + "120.0.2210.91\\", Arch::X64, std::string(kFolder) + "120.0.2210.91" + lib},
           {std::string(kFolder) + "120.0.2210.91", Arch::Arm64,
            std::string(kFolder) + "120.0.2210.91\\EBWebView\\arm64\\EmbeddedBrowserWebView.dll"},
           {std::string(kFolder) + "120.0.2210.91", Arch::X86,
            std::string(kFolder) + "120.0.2210.91\\EBWebView\\x86\\EmbeddedBrowserWebView.dll"},
           {"D:/runtimes/86.0.616.0", Arch::X64, "D:/runtimes/86.0.616.0" + lib},
           {std::string(kFolder) + "86.0.615.99", Arch::X64, std::nullopt},
           {std::string(kFolder) + "85.1.0.0", Arch::X64, std::nullopt},
           {std::string(kFolder) + "Application", Arch::X64, std::nullopt},
           {std::string(kFolder) + "120.0.2210", Arch::X64, std::nullopt},
           {std::string(kFolder) + "120.0.2210.91.1", Arch::X64, std::nullopt},
           {std::string(kFolder) + "120..2210.91", Arch::X64, std::nullopt},
           {std::string(kFolder) + "120.0.2210.9x", Arch::X64, std::nullopt},
           {std::string(kFolder) + "120.0.-1.91", Arch::X64, std::nullopt},
           {"", Arch::X64, std::nullopt},
           {"\\", Arch::X64, std::nullopt},
       }) {
    EXPECT_EQ(webhost::runtimeLibrary(c.folder, c.arch), c.library) << c.folder;
  }
}

TEST(RuntimeSearch, PrefersTheLoaderBesideTheProgramThenStableChannelsAndMachineWide) {
  std::map<std::tuple<Hive, RegistryView, std::string>, std::string> registry = {
      {{Hive::User, RegistryView::Bits32, kBeta}, "C:\\Users\\a\\AppData\\Local\\Beta\\121.0.0.1"},
      {{Hive::User, RegistryView::Bits64, kStable}, "C:\\Users\\a\\AppData\\Local\\Stable\\120.0.0.1"},
      // The same runtime seen in both views counts once.
      {{Hive::Machine, RegistryView::Bits32, kStable}, "C:\\Machine\\120.0.0.2"},
      {{Hive::Machine, RegistryView::Bits64, kStable}, "C:\\Machine\\120.0.0.2"},
      // Too old to use: skipped, the next one is taken.
      {{Hive::Machine, RegistryView::Bits32, kCanary}, "C:\\Canary\\80.0.0.1"},
  };
  auto read = [&](const RuntimeKey& key) -> std::optional<std::string> {
    auto it = registry.find({key.hive, key.view, key.path});
    if (it == registry.end()) return std::nullopt;
    return it->second;
  };
  auto libraryIn = [](const std::string& folder) { return folder + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"; };

  auto found = webhost::runtimeCandidates(std::nullopt, read, Arch::X64);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].library, libraryIn("C:\\Machine\\120.0.0.2"));
  EXPECT_EQ(found[1].library, libraryIn("C:\\Users\\a\\AppData\\Local\\Stable\\120.0.0.1"));
  EXPECT_EQ(found[2].library, libraryIn("C:\\Users\\a\\AppData\\Local\\Beta\\121.0.0.1"));
  for (const auto& c : found) EXPECT_EQ(c.kind, RuntimeChoice::Kind::Runtime);

  auto withLoader = webhost::runtimeCandidates(std::string("C:\\App\\WebView2Loader.dll"), read, Arch::X64);
  ASSERT_EQ(withLoader.size(), 4u);
  EXPECT_EQ(withLoader[0].kind, RuntimeChoice::Kind::Loader);
  EXPECT_EQ(withLoader[0].library, "C:\\App\\WebView2Loader.dll");

  EXPECT_TRUE(webhost::runtimeCandidates(
                  std::nullopt, [](const RuntimeKey&) { return std::nullopt; }, Arch::X64)
                  .empty());
}

TEST(RuntimeSearch, KeepsTheBrowserDataUnderTheUsersRoamingFolder) {
  struct Case {
    const char* appData;
    const char* profile;
    const char* program;
    const char* folder;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"C:\\Users\\a\\AppData\\Roaming", "C:\\Users\\a", "veltovpn.exe",
            "C:\\Users\\a\\AppData\\Roaming\\veltovpn.exe"},
           {"C:\\Users\\a\\AppData\\Roaming\\", "C:\\Users\\a", "veltovpn.exe",
            "C:\\Users\\a\\AppData\\Roaming\\veltovpn.exe"},
           // Without AppData not the working folder, where the program file
           // itself may sit under that very name.
           {"", "C:\\Users\\a", "veltovpn.exe", "C:\\Users\\a\\veltovpn.exe"},
           {"", "", "veltovpn.exe", ""},
           {"C:\\Users\\a\\AppData\\Roaming", "", "", ""},
       }) {
    EXPECT_EQ(webhost::userDataFolder(c.appData, c.profile, c.program), c.folder) << c.appData << "|" << c.profile;
  }
}

}  // namespace
