// The profile file against the system's data protection itself: what the
// program writes opens with CryptUnprotectData as the format says (base64 of
// a blob sealed for the current user, no entropy), and a file sealed by the
// system call directly loads in the program.
#include <windows.h>
// windows.h first: the headers below rely on its types.
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/text.hpp"
#include "common/clock.hpp"
#include "common/files.hpp"
#include "store/profile.hpp"
#include "store/profile_file.hpp"
#include "support/temp_dir.hpp"

namespace {

std::optional<std::string> systemCall(bool protect, const std::string& data, const std::string& entropy = {}) {
  DATA_BLOB in{static_cast<DWORD>(data.size()), reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
  DATA_BLOB extra{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
  DATA_BLOB* extraArg = entropy.empty() ? nullptr : &extra;
  DATA_BLOB out{};
  BOOL ok = protect ? CryptProtectData(&in, nullptr, extraArg, nullptr, nullptr, 0, &out)
                    : CryptUnprotectData(&in, nullptr, extraArg, nullptr, nullptr, 0, &out);
  if (!ok) return std::nullopt;
  std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return result;
}

class ProfileFile : public ::testing::Test {
 protected:
  std::filesystem::path folder() const { return dir_ / "VeltoVPN"; }
  std::filesystem::path file() const { return folder() / "profile.bin"; }
  void write(const std::string& text) {
    std::filesystem::create_directories(folder());
    std::ofstream(file(), std::ios::binary) << text;
  }
  testing_support::TempDir dir_;
};

TEST_F(ProfileFile, WhatTheProgramWritesOpensWithTheSystemCall) {
  {
    store::Profile profile(folder(), common::systemClock());
    profile.Load();
    profile.SetToken("токен-123");
  }
  auto text = files::readAll(file());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find_first_of("\r\n"), std::string::npos);
  auto sealed = store::decodeBase64(*text);
  ASSERT_TRUE(sealed) << sealed.error().text();
  auto json = systemCall(false, *sealed);
  ASSERT_TRUE(json);
  EXPECT_NE(json->find(R"("token":"токен-123")"), std::string::npos) << *json;
}

TEST_F(ProfileFile, AFileSealedByTheSystemLoadsAndOneSealedOtherwiseIsIgnored) {
  auto sealed = systemCall(true, R"({"token":"t1","email":"a@site.test"})");
  ASSERT_TRUE(sealed);
  write(text::base64(*sealed));
  {
    store::Profile profile(folder(), common::systemClock());
    profile.Load();
    EXPECT_EQ(profile.Token(), "t1");
    EXPECT_EQ(profile.Email(), "a@site.test");
  }
  // Sealed with entropy the program does not give: as if from another account.
  auto other = systemCall(true, R"({"token":"t2"})", "another account");
  ASSERT_TRUE(other);
  write(text::base64(*other));
  store::Profile profile(folder(), common::systemClock());
  profile.Load();
  EXPECT_EQ(profile.Token(), "");
}

}  // namespace
