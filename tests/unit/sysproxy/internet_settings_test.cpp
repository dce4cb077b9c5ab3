/*
 * Checks sysproxy::userInternetSettings through its open key: numbers and texts go in, come back
 * typed and can be removed. The preprocessor picks one half per platform: a JSON file under a
 * temporary profile folder, or the registry key under Windows. Both halves expect the same rules:
 * a value of another type or an absent one reads as 0 or an empty text, and removing twice
 * succeeds. The JSON half also looks at the file itself, to see what a write left there.
 */
#include "sysproxy/file_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

// The Linux stand-in for the user's Internet settings: a JSON file in the
// profile folder that the end-to-end tests read as well.
#ifndef _WIN32
namespace {

using testing_support::TempDir;

class StandInTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir / "VeltoVPN" / "internet-settings.json"; }
  // A file that does not exist becomes the text "null", so the comparison fails with a readable
  // difference instead of a parse error.
  nlohmann::json onDisk() const { return nlohmann::json::parse(files::readAll(file()).value_or("null")); }
  void put(const std::string& content) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << content;
  }
  std::unique_ptr<platform::InternetSettingsKey> open() {
    auto key = settings->open();
    EXPECT_TRUE(key.ok()) << (key.ok() ? "" : key.error().text());
    return key.ok() ? std::move(*key) : nullptr;
  }

  TempDir dir;
  std::unique_ptr<platform::InternetSettings> settings = sysproxy::userInternetSettings(dir / "VeltoVPN");
};

TEST_F(StandInTest, ValuesAreWrittenToTheFileAndReadBackTyped) {
  auto key = open();
  EXPECT_EQ(key->readNumber("ProxyEnable"), 0u);
  EXPECT_EQ(key->readText("ProxyServer"), "");
  // Opening and reading must not create the file; the first write does.
  EXPECT_FALSE(std::filesystem::exists(file()));

  // Writes and removals return an error object that is false on success, hence EXPECT_FALSE for a
  // call that should work.
  EXPECT_FALSE(key->writeNumber("ProxyEnable", 1));
  EXPECT_FALSE(key->writeText("ProxyServer", "127.0.0.1:8080"));
  EXPECT_EQ(onDisk(), (nlohmann::json{{"ProxyEnable", 1}, {"ProxyServer", "127.0.0.1:8080"}}));

  auto again = open();
  EXPECT_EQ(again->readNumber("ProxyEnable"), 1u);
  EXPECT_EQ(again->readText("ProxyServer"), "127.0.0.1:8080");
  // Another type reads as nothing, as with the registry.
  EXPECT_EQ(again->readText("ProxyEnable"), "");
  EXPECT_EQ(again->readNumber("ProxyServer"), 0u);

  EXPECT_FALSE(again->remove("ProxyServer"));
  // The name is already gone here, and that still counts as success.
  EXPECT_FALSE(again->remove("ProxyServer"));
  EXPECT_EQ(onDisk(), (nlohmann::json{{"ProxyEnable", 1}}));
}

TEST_F(StandInTest, OtherValuesInTheFileStay) {
  put(R"({"AutoDetect":1,"ProxyEnable":0})");
  EXPECT_FALSE(open()->writeText("ProxyServer", "127.0.0.1:8080"));
  EXPECT_EQ(onDisk(), (nlohmann::json{{"AutoDetect", 1}, {"ProxyEnable", 0}, {"ProxyServer", "127.0.0.1:8080"}}));
}

TEST_F(StandInTest, ADamagedFileDoesNotOpen) {
  // An object cut short, two valid documents that are no object, and nesting so deep that it has
  // to end in an error too, not in an exhausted stack.
  for (const std::string& content : std::vector<std::string>{"{", "[]", "\"x\"", std::string(100000, '[')}) {
    put(content);
    // The open() helper would record a failure here, so the settings are opened directly.
    auto key = settings->open();
    ASSERT_FALSE(key.ok()) << content.substr(0, 10);
    EXPECT_NE(key.error().text().find("параметры Интернета"), std::string::npos);
  }
}

// An empty path leaves no place for the file, which must show as an error from open().
TEST(StandIn, WithoutAProfileFolderNothingOpens) { EXPECT_FALSE(sysproxy::userInternetSettings({})->open().ok()); }

}  // namespace
#endif

// The registry key itself, under Wine in the test prefix; the values the
// test finds there are put back afterwards.
#ifdef _WIN32
namespace {

TEST(RegistryKey, ValuesAreWrittenReadBackAndRemoved) {
  auto settings = sysproxy::userInternetSettings({});
  auto opened = settings->open();
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  auto& key = **opened;
  const std::string name = "VeltoTestValue";
  // Larger than a signed 32-bit number can hold, so a detour through int would show.
  EXPECT_FALSE(key.writeNumber(name, 0xfffffffeu));
  EXPECT_EQ(key.readNumber(name), 0xfffffffeu);
  EXPECT_EQ(key.readText(name), "");
  // The Cyrillic part checks that the text survives the conversion both ways.
  EXPECT_FALSE(key.writeText(name, "127.0.0.1:8080;прокси"));
  EXPECT_EQ(key.readText(name), "127.0.0.1:8080;прокси");
  EXPECT_EQ(key.readNumber(name), 0u);
  // Writing an empty text has to succeed and replace the longer one.
  EXPECT_FALSE(key.writeText(name, ""));
  EXPECT_EQ(key.readText(name), "");
  EXPECT_FALSE(key.remove(name));
  EXPECT_FALSE(key.remove(name));
  EXPECT_EQ(key.readText(name), "");
  settings->refresh();
}

}  // namespace
#endif
