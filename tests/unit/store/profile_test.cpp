/*
 * Tests the user's profile through its whole cycle: setters change it in memory and save it, the
 * record is sealed into profile.bin, and a new Profile loads it again. The fixture gives each test
 * its own folder, sealing key and hand-moved clock. Results are checked both through the getters
 * of a reloaded profile and by unsealing the file to compare its exact JSON. Further tests cover
 * PIN lockouts, damaged files, interrupted saves, the choice of folder and, outside Windows, file
 * permissions.
 */
#include "store/profile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/files.hpp"
#include "store/pin.hpp"
#include "store/profile_file.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using store::Prefs;
using store::Profile;
using testing_support::TempDir;

void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

void unsetEnv(const char* name) {
#ifdef _WIN32
  // On Windows, setting a variable to an empty value removes it.
  _putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

// Time moves only when a test changes now, so lockouts can run out without real waiting.
class FakeClock final : public common::Clock {
 public:
  std::int64_t now = 1'700'000'000;
  std::int64_t unixSeconds() override { return now; }
  bool waitOrStop(common::StopSignal&, std::chrono::milliseconds) override { return false; }
};

// The marker keeps a missing file apart from an empty one.
std::string readFile(const std::filesystem::path& p) { return files::readAll(p).value_or("<none>"); }

// Creates the folder first, because a profile that has not been saved has none. Binary mode keeps
// Windows from changing line ends, which matters where contents are compared byte by byte.
void writeFile(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Linux keeps the user's sealing key under XDG_DATA_HOME: each test gets
    // its own, never the real one of whoever runs the tests.
    setEnv("XDG_DATA_HOME", tmp_.path().string() + "/data");
  }

  std::filesystem::path dir() const { return tmp_ / "VeltoVPN"; }
  std::filesystem::path file() const { return dir() / "profile.bin"; }

  // A fresh process: a new profile that loads the file.
  std::unique_ptr<Profile> restart() {
    // Shares clock_ with the earlier profiles, so a lockout read from the file is measured on the
    // same time line.
    auto p = std::make_unique<Profile>(dir(), clock_);
    p->Load();
    return p;
  }

  // If unsealing fails, the error text is returned in angle brackets, so a failed comparison shows
  // the reason.
  std::string storedJson() {
    auto opened = store::openProfile(readFile(file()));
    return opened ? *opened : "<" + opened.error().text() + ">";
  }

  // Bypasses Profile, so a test can store records that its setters would not produce. The ASSERT
  // leaves this helper only, not the calling test.
  void writeSealed(const std::string& json) {
    auto sealed = store::sealProfile(json);
    ASSERT_TRUE(sealed) << sealed.error().text();
    writeFile(file(), *sealed);
  }

  TempDir tmp_;
  FakeClock clock_;
};

TEST_F(ProfileTest, FirstRunHasDefaultsAndWritesNothing) {
  auto p = restart();
  Prefs prefs = p->GetPrefs();
  // The values follow the order lang, theme, accent, button, mode, autoStart, autoConnect, sites,
  // hasPin. An empty site list becomes null in the JSON, not an empty array.
  EXPECT_EQ(prefs, (Prefs{"", "system", "blue", "drop", "tunnel", false, false, {}, false}));
  EXPECT_EQ(store::prefsToJson(prefs).dump(),
            R"({"lang":"","theme":"system","accent":"blue","button":"drop","mode":"tunnel","autoStart":false,)"
            R"("autoConnect":false,"sites":null,"hasPin":false})");
  EXPECT_TRUE(p->Mux());
  EXPECT_TRUE(p->Pings().empty());
  // Loading must not create the folder; it appears with the first save.
  EXPECT_FALSE(std::filesystem::exists(dir()));
}

TEST_F(ProfileTest, RecordIsWrittenInItsOrderAndReadBack) {
  auto p = restart();
  p->SetToken("tok");
  p->SetConfig(R"({"nodes":[]})");
  p->SetEmail("a@example.test");
  p->SetPrefs({"ru", "dark", "green", "ring", "sites", true, true, {"youtube", "x"}, false});
  p->SetPin("1234");
  p->SetPings({{"de", 41}, {"fi", 7}});
  p->SetProxy({"127.0.0.1:1080", 1, "old:8080", "<local>"});
  // The comparison is exact, so the order of members is part of the format. The configuration is
  // stored as an escaped string, not as a nested object, and of the PIN only the fingerprint is
  // kept.
  std::string expected = R"({"token":"tok","config":"{\"nodes\":[]}","email":"a@example.test","lang":"ru",)"
                         R"("theme":"dark","accent":"green","button":"ring","mode":"sites","auto_start":true,)"
                         R"("auto_connect":true,"sites":["youtube","x"],"pin":")" +
                         store::pinFingerprint("1234") +
                         R"(","pings":{"de":41,"fi":7},"proxy":{"active":"127.0.0.1:1080","prev_enable":1,)"
                         R"("prev_server":"old:8080","prev_override":"<local>"}})";
  EXPECT_EQ(storedJson(), expected);

  // One line of standard base64 and nothing readable in it.
  std::string content = readFile(file());
  EXPECT_EQ(content.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(content.find("tok"), std::string::npos);

  auto again = restart();
  EXPECT_EQ(again->Token(), "tok");
  EXPECT_EQ(again->Config(), R"({"nodes":[]})");
  EXPECT_EQ(again->Email(), "a@example.test");
  // hasPin went in as false and comes back true, because it is worked out from the stored PIN.
  EXPECT_EQ(again->GetPrefs(), (Prefs{"ru", "dark", "green", "ring", "sites", true, true, {"youtube", "x"}, true}));
  EXPECT_EQ(again->Pings(), (store::PingMap{{"de", 41}, {"fi", 7}}));
  EXPECT_EQ(again->Proxy(), (store::ProxyState{"127.0.0.1:1080", 1, "old:8080", "<local>"}));
}

TEST_F(ProfileTest, AnEmptyRecordStillWritesTheProxyMember) {
  auto p = restart();
  // Clear on a profile that is already empty saves nothing, so a token is set first to get a file
  // at all.
  p->SetToken("x");
  p->Clear();
  EXPECT_EQ(storedJson(), R"({"proxy":{}})");
}

// Setting and loading settle the conflict in opposite directions. SetPrefs with autoConnect alone
// turns autoStart on as well, so false and true are stored as true and true. A file that holds
// auto_connect without auto_start loads with autoConnect off.
TEST_F(ProfileTest, AutoConnectNeedsAutoStart) {
  struct Case {
    bool autoStart, autoConnect;
    bool storedStart, storedConnect;
  };
  for (auto c : {Case{false, false, false, false}, Case{true, false, true, false}, Case{false, true, true, true},
                 Case{true, true, true, true}}) {
    auto p = restart();
    p->SetPrefs({"", "", "", "", "", c.autoStart, c.autoConnect, {}, false});
    auto prefs = restart()->GetPrefs();
    EXPECT_EQ(prefs.autoStart, c.storedStart) << c.autoStart << c.autoConnect;
    EXPECT_EQ(prefs.autoConnect, c.storedConnect) << c.autoStart << c.autoConnect;
  }
  // As an older file may hold it.
  writeSealed(R"({"auto_connect":true,"proxy":{}})");
  EXPECT_FALSE(restart()->GetPrefs().autoConnect);
}

// Empty texts are left out of the record, and the defaults are filled in on reading: an empty
// theme comes back as "system". The hasPin passed in has no effect, since a PIN is set through
// SetPin.
TEST_F(ProfileTest, PrefsKeepTextsAsGivenAndIgnoreHasPin) {
  auto p = restart();
  p->SetPrefs({"en", "", "", "", "proxy", false, false, {}, true});
  EXPECT_FALSE(p->HasPin());
  EXPECT_EQ(p->GetPrefs(), (Prefs{"en", "system", "blue", "drop", "proxy", false, false, {}, false}));
  EXPECT_EQ(storedJson(), R"({"lang":"en","mode":"proxy","proxy":{}})");
}

TEST_F(ProfileTest, ANewTokenDropsTheOldConfigurationAndEmail) {
  auto p = restart();
  p->SetToken("one");
  p->SetConfig("{}");
  p->SetEmail("a@example.test");
  // Setting the same token again must keep the configuration and email; only a different one drops
  // them.
  p->SetToken("one");
  EXPECT_EQ(p->Config(), "{}");
  EXPECT_EQ(p->Email(), "a@example.test");
  p->SetToken("two");
  EXPECT_EQ(p->Token(), "two");
  EXPECT_EQ(p->Config(), "");
  EXPECT_EQ(p->Email(), "");
  EXPECT_EQ(restart()->Token(), "two");
}

TEST_F(ProfileTest, ClearSignsOutAndKeepsEverythingElse) {
  auto p = restart();
  p->SetToken("tok");
  p->SetConfig("{}");
  p->SetEmail("a@example.test");
  p->SetPrefs({"ru", "dark", "", "", "", false, false, {"x"}, false});
  p->SetPin("77");
  p->SetPings({{"de", 10}});
  p->SetProxy({"127.0.0.1:1", 0, "", ""});
  p->Clear();
  // Checked on a reloaded profile, so what Clear kept must be in the file and not just in memory.
  auto again = restart();
  EXPECT_EQ(again->Token(), "");
  EXPECT_EQ(again->Config(), "");
  EXPECT_EQ(again->Email(), "");
  EXPECT_TRUE(again->HasPin());
  EXPECT_EQ(again->GetPrefs().lang, "ru");
  EXPECT_EQ(again->GetPrefs().sites, std::vector<std::string>{"x"});
  EXPECT_EQ(again->Pings(), (store::PingMap{{"de", 10}}));
  EXPECT_EQ(again->Proxy().active, "127.0.0.1:1");
}

TEST_F(ProfileTest, PinFingerprintHasTheFixedPrefix) {
  // SHA-256 of "ktrowx-lck:1234".
  EXPECT_EQ(store::pinFingerprint("1234"), "1557ab3cd79d70ed5f3e7176ab2d995b376e883405577fed2ae3e19af930c07e");
}

TEST_F(ProfileTest, PinIgnoresSurroundingWhiteSpace) {
  auto p = restart();
  p->SetPin("  2468\t");
  EXPECT_EQ(storedJson(), R"({"pin":")" + store::pinFingerprint("2468") + R"(","proxy":{}})");
  // White space is cut from the entry as well as from the PIN being set, but a space between
  // digits still makes it wrong.
  for (const char* entry : {"2468", " 2468 ", "\n2468"}) EXPECT_TRUE(p->TryPin(entry).accepted) << entry;
  EXPECT_FALSE(p->TryPin("24 68").accepted);
}

TEST_F(ProfileTest, WithoutAPinEveryEntryIsTaken) {
  auto p = restart();
  auto answer = p->TryPin("anything");
  EXPECT_TRUE(answer.accepted);
  EXPECT_EQ(answer.wait, 0);
  // With no PIN there are no misses to count, so the attempt must not cause a save.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ProfileTest, WrongPinsLockForLongerEachTime) {
  auto p = restart();
  p->SetPin("1357");
  // Four misses are free and the fifth costs 30 s. Each further miss doubles that, giving 60, 120,
  // 240 and 480, until the tenth would reach 960 and is held at 900.
  const std::int64_t expected[] = {0, 0, 0, 0, 30, 60, 120, 240, 480, 900, 900, 900};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    auto answer = p->TryPin("0000");
    EXPECT_FALSE(answer.accepted);
    EXPECT_EQ(answer.wait, expected[i]) << "wrong entry " << i + 1;
    clock_.now += answer.wait;  // the lockout runs out; the counter stays
  }
  // Doubling 30 this many times would overflow 64 bits, so the limit has to apply before the
  // arithmetic does.
  EXPECT_EQ(store::lockoutWait(70), 900);
  EXPECT_EQ(store::lockoutWait(INT64_MAX), 900);
}

TEST_F(ProfileTest, LockoutRefusesEvenTheRightPinAndSurvivesARestart) {
  auto p = restart();
  p->SetPin("1357");
  for (int i = 0; i < 5; ++i) p->TryPin("0000");
  // The fifth miss locked for 30 s, so after 10 s there are 20 left, and the right PIN is refused
  // without shortening that.
  clock_.now += 10;
  auto during = p->TryPin("1357");
  EXPECT_FALSE(during.accepted);
  EXPECT_EQ(during.wait, 20);

  auto after = restart();
  // The end of the lockout is read from the file, so restarting the program does not clear it.
  EXPECT_EQ(after->TryPin("1357").wait, 20);
  clock_.now += 20;
  EXPECT_TRUE(after->TryPin("1357").accepted);
  // A correct entry also removes the miss counter and the lockout from the stored record.
  EXPECT_EQ(storedJson(), R"({"pin":")" + store::pinFingerprint("1357") + R"(","proxy":{}})");
  // The counter started over: four more misses cost nothing.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(after->TryPin("0000").wait, 0);
}

TEST_F(ProfileTest, SetPinEndsALockout) {
  // The empty text removes the PIN, and the other value replaces it; both must end the lockout.
  for (const char* pin : {"", "9999"}) {
    auto p = restart();
    p->SetPin("1357");
    // Six misses leave a 60 s lockout running when SetPin is called.
    for (int i = 0; i < 6; ++i) p->TryPin("0000");
    p->SetPin(pin);
    EXPECT_EQ(p->HasPin(), *pin != '\0');
    EXPECT_TRUE(p->TryPin(pin).accepted) << pin;
    EXPECT_EQ(p->TryPin("0000").wait, 0) << pin;
  }
  auto p = restart();
  // White space is trimmed to nothing, so this removes the PIN just as an empty text does.
  p->SetPin("   ");
  EXPECT_FALSE(p->HasPin());
}

TEST_F(ProfileTest, ALockoutFromAClockTurnedBackIsCut) {
  auto p = restart();
  p->SetPin("1357");
  for (int i = 0; i < 5; ++i) p->TryPin("0000");
  // Seen from a year earlier, the stored end of the lockout lies about a year ahead, so the wait
  // is cut to the longest regular one, 900 s.
  clock_.now -= 86400 * 365;
  EXPECT_EQ(p->TryPin("1357").wait, 900);
  EXPECT_EQ(restart()->TryPin("1357").wait, 900);
  // The shortened end has to be remembered. If each try cut the old one anew, the answer would
  // still be 900 after these 900 s.
  clock_.now += 900;
  EXPECT_TRUE(p->TryPin("1357").accepted);
}

TEST_F(ProfileTest, MembersOfTheWrongTypeAreSkipped) {
  // One wrong member must not spoil the rest of the record. In pings the bad entries are dropped
  // one by one and "de" stays, while a single bad element empties the whole sites list. The
  // negative prev_enable reads as 0, and a mux that is not a boolean keeps its default of true.
  writeSealed(R"({"token":5,"email":"a@example.test","mux":"yes","sites":["a",1],"pings":{"de":12,"fr":"x","it":1.5},)"
              R"("proxy":{"active":"127.0.0.1:9","prev_enable":-1},"pin_fails":"3","lang":"ru"})");
  auto p = restart();
  EXPECT_EQ(p->Token(), "");
  EXPECT_EQ(p->Email(), "a@example.test");
  EXPECT_TRUE(p->Mux());
  EXPECT_TRUE(p->GetPrefs().sites.empty());
  EXPECT_EQ(p->Pings(), (store::PingMap{{"de", 12}}));
  EXPECT_EQ(p->Proxy(), (store::ProxyState{"127.0.0.1:9", 0, "", ""}));
  EXPECT_EQ(p->GetPrefs().lang, "ru");

  writeSealed(R"({"mux":false,"proxy":{}})");
  EXPECT_FALSE(restart()->Mux());
}

TEST_F(ProfileTest, AnUnusableFileStartsEmptyAndStaysUntilTheFirstChange) {
  auto sealedJson = [](const std::string& json) { return store::sealProfile(json).value(); };
  std::string whole = sealedJson(R"({"token":"tok","proxy":{}})");
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not base64", "%%%%"},
      {"base64 with a line end", whole + "\n"},
      {"not sealed", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0MTIzNDU2Nzg5MA=="},
      {"cut short", whole.substr(0, whole.size() - 8)},
      {"a flipped bit",
       [&] {
         std::string s = whole;
         // Swaps one base64 letter for another, so the text still decodes and the damage must be
         // found when unsealing.
         s[10] = s[10] == 'A' ? 'B' : 'A';
         return s;
       }()},
      {"not JSON", sealedJson("token=tok")},
      {"not an object", sealedJson(R"(["tok"])")},
      {"nested too deep", sealedJson(std::string(100, '[') + std::string(100, ']'))},
  };
  for (const auto& [what, content] : cases) {
    writeFile(file(), content);
    auto p = restart();
    EXPECT_EQ(p->Token(), "") << what;
    EXPECT_EQ(p->GetPrefs().theme, "system") << what;
    // The profile loaded empty, so there is nothing to clear and no save. The unusable file
    // therefore stays byte for byte until SetEmail replaces it.
    p->Clear();  // changes nothing
    EXPECT_EQ(readFile(file()), content) << what;
    p->SetEmail("new@example.test");
    EXPECT_EQ(restart()->Email(), "new@example.test") << what;
  }
}

TEST_F(ProfileTest, ALeftoverOfAnInterruptedSaveIsIgnoredAndRemoved) {
  restart()->SetToken("old");
  std::string sealed = readFile(file());
  // Has the form of a temporary file left beside the profile by a save that did not finish.
  // Loading deletes it and reads profile.bin alone.
  auto leftover = dir() / ".profile.bin.0123456789abcdef.tmp";
  writeFile(leftover, sealed.substr(0, sealed.size() / 2));
  auto p = restart();
  EXPECT_EQ(p->Token(), "old");
  EXPECT_FALSE(std::filesystem::exists(leftover));
  p->SetToken("new");
  EXPECT_EQ(restart()->Token(), "new");
  // One entry in the folder means that the save left no temporary file of its own behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 1);
}

TEST(ProfileDir, AppDataFirstThenTheUsersSettingsFolder) {
  EXPECT_EQ(store::dirFrom("/a", "/b"), std::filesystem::path("/a") / "VeltoVPN");
  // An empty APPDATA counts as unset. With neither folder known the result is an empty path, not a
  // relative "VeltoVPN".
  EXPECT_EQ(store::dirFrom("", "/b"), std::filesystem::path("/b") / "VeltoVPN");
  EXPECT_EQ(store::dirFrom(std::nullopt, "/b"), std::filesystem::path("/b") / "VeltoVPN");
  EXPECT_EQ(store::dirFrom(std::nullopt, std::nullopt), std::filesystem::path());

  TempDir tmp;
  setEnv("APPDATA", tmp.path().string());
  EXPECT_EQ(store::Dir(), tmp.path() / "VeltoVPN");
#ifndef _WIN32
  // Environment changes last for the whole process, so HOME is remembered here and put back below
  // for the tests that follow.
  std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  unsetEnv("APPDATA");
  setEnv("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(store::Dir(), std::filesystem::path("/cfg/VeltoVPN"));
  setEnv("XDG_CONFIG_HOME", "relative");  // not a valid value: ignored
  setEnv("HOME", "/home/someone");
  EXPECT_EQ(store::Dir(), std::filesystem::path("/home/someone/.config/VeltoVPN"));
  unsetEnv("XDG_CONFIG_HOME");
  EXPECT_EQ(store::Dir(), std::filesystem::path("/home/someone/.config/VeltoVPN"));
  setEnv("HOME", home);
#else
  unsetEnv("APPDATA");
  EXPECT_FALSE(store::Dir().empty());
#endif
}

#ifndef _WIN32

// Keeps just the permission bits, so the file type does not disturb the comparison.
mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST_F(ProfileTest, FilesAndFoldersAreTheOwnersAlone) {
  restart()->SetToken("tok");
  EXPECT_EQ(modeOf(dir()), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  // The sealing key lives under XDG_DATA_HOME, apart from the profile, and is created along the
  // way by the first save.
  EXPECT_EQ(modeOf(tmp_ / "data" / "VeltoVPN"), 0700u);
  EXPECT_EQ(modeOf(tmp_ / "data" / "VeltoVPN" / "user.key"), 0600u);
  EXPECT_EQ(std::filesystem::file_size(tmp_ / "data" / "VeltoVPN" / "user.key"), 32u);
}

TEST_F(ProfileTest, AProfileOfAnotherUserIsIgnored) {
  restart()->SetToken("theirs");
  std::string theirs = readFile(file());
  // A new data folder means a new key, so the existing file can no longer be opened. Loading
  // leaves it untouched, and the first change replaces it with a record sealed under the new key.
  setEnv("XDG_DATA_HOME", tmp_.path().string() + "/other");  // another user's key
  auto p = restart();
  EXPECT_EQ(p->Token(), "");
  EXPECT_EQ(readFile(file()), theirs);
  p->SetToken("mine");
  EXPECT_EQ(restart()->Token(), "mine");
}

TEST_F(ProfileTest, AKeyOthersCanReadIsNotUsed) {
  restart()->SetToken("tok");
  auto key = tmp_ / "data" / "VeltoVPN" / "user.key";
  ::chmod(key.c_str(), 0644);
  // With a key readable by others, neither loading nor saving works. Unlike after a damaged
  // profile, the next change must not overwrite the file.
  auto p = restart();
  EXPECT_EQ(p->Token(), "");
  std::string before = readFile(file());
  p->SetToken("other");
  EXPECT_EQ(readFile(file()), before);
}

TEST_F(ProfileTest, ASaveCutShortLeavesTheOldProfile) {
  restart()->SetToken("old");
  std::string before = readFile(file());
  // A child process whose writes stop after a few bytes, as on a full disk.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    Profile p(dir(), clock_);
    p.Load();
    // Writes past 16 bytes now fail. With SIGXFSZ ignored, the write returns an error instead of
    // killing the child. The limit is set after Load so that loading runs normally.
    rlimit small{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &small);
    // A failed save still leaves the new token in memory, which the exit code reports to the
    // parent. Leaving through _exit skips destructors and exit handlers, so the child does not run
    // the fixture's clean-up on the shared folder.
    p.SetToken("new");
    ::_exit(p.Token() == "new" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readFile(file()), before);
  EXPECT_EQ(restart()->Token(), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 1);
}

#endif

}  // namespace
