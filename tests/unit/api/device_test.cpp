// How the computer names itself to the backend.
#include "api/device.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#ifndef _WIN32
#include "common/files.hpp"
#include "platform/posix/machine_files.hpp"
#endif

namespace {

// The maker is cut down to its first word and put before the product, unless the product already
// begins with that word in any letter case. So " Maker Co" with "Box" gives "Maker Box". Blanks at
// the ends go first, and a filler text counts as empty: a filler maker leaves the product alone, a
// filler product leaves the maker alone, and two fillers leave an empty model.
TEST(DeviceModel, FromTheFirmwaresNames) {
  struct Case {
    std::string maker, product, model;
  };
  const std::vector<Case> cases = {
      {"LENOVO", "Lenovo ThinkPad X13s", "Lenovo ThinkPad X13s"},
      {"Microsoft Corporation", "Surface Pro", "Microsoft Surface Pro"},
      {"Dell Inc.", "XPS 13 9345", "Dell XPS 13 9345"},
      {"ASUSTeK COMPUTER INC.,Ltd", "Vivobook S 15", "ASUSTeK Vivobook S 15"},
      {"HP", "HP EliteBook", "HP EliteBook"},
      {"Samsung", "System Product Name", "Samsung"},
      {"  Acer  ", "  Swift 14 ", "Acer Swift 14"},
      {"To Be Filled By O.E.M.", "Swift 14", "Swift 14"},
      {"System manufacturer", "Default string", ""},
      {"", "", ""},
      {"None", "Not Applicable", ""},
      // A text that starts with a separator is one word as a whole.
      {",Maker", "Box", ",Maker Box"},
      {" Maker Co", "Box", "Maker Box"},
  };
  for (const auto& tc : cases) {
    // Both inputs go into the failure message, because the rows share this one assertion.
    EXPECT_EQ(api::machineModel({tc.maker, tc.product}), tc.model) << tc.maker << " / " << tc.product;
  }
}

TEST(DeviceModel, FallsBackToTheHostNameThenAFixedName) {
  EXPECT_EQ(api::deviceModelFrom("Surface Pro", "desk"), "Surface Pro");
  EXPECT_EQ(api::deviceModelFrom("", "desk"), "desk");
  // The expectation stands outside any platform condition, so the last resort is this same text on
  // every system the test is built for.
  EXPECT_EQ(api::deviceModelFrom("", ""), "Windows arm64");
}

TEST(InstallId, IsTheDigestOfTheMachinesIdWithThePrefix) {
  // printf dorlux:%s <id> | sha256sum
  EXPECT_EQ(api::installIdFrom("5e0f1c3a-0d4b-4c53-9b8e-2f6a7d9c1b10"),
            "32c845863f0fd6abc6147d1371c65e50222dc0aee9e9a959f379c271b5f169d2");
  // A machine without an id gets no install id. Hashing the prefix alone would give all such
  // machines one and the same digest.
  EXPECT_EQ(api::installIdFrom(""), "");
}

TEST(InstallId, ThisMachinesIsHexOrEmptyAndStaysTheSame) {
  std::string id = api::installId();
  EXPECT_TRUE(id.empty() || id.size() == 64u) << id;
  // On an empty string the search also returns npos, so this line holds for a machine without an
  // id as well.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(api::installId(), id);
  EXPECT_FALSE(api::deviceModel().empty());
}

#ifdef _WIN32
TEST(Registry, ReadsTheMachineGuidAndTheFirmwareNames) {
  // Every Windows installation, and every Wine prefix, has a MachineGuid.
  std::string guid = platform::machineGuid();
  // A GUID's text is 32 hex digits and four hyphens, without braces.
  EXPECT_EQ(guid.size(), 36u) << guid;
  EXPECT_EQ(api::installId(), api::installIdFrom(guid));
  // The firmware's names may be absent; reading them must not fail loudly.
  auto names = platform::firmwareNames();
  EXPECT_FALSE(api::deviceModelFrom(api::machineModel(names), platform::hostName()).empty());
}
#else
TEST(MachineFiles, ReadsTheFirmwareNamesAndTheMachineId) {
  testing_support::TempDir dir;
  ASSERT_TRUE(files::replaceWhole(dir / "sys_vendor", "LENOVO\n"));
  ASSERT_TRUE(files::replaceWhole(dir / "product_name", "  Lenovo ThinkPad X13s \n"));
  ASSERT_TRUE(files::replaceWhole(dir / "machine-id", "0123456789abcdef0123456789abcdef\n"));
  // Each name is read from a file of its own in the given directory, so a temporary one can stand
  // in for the system's.
  auto names = platform::posix::firmwareNamesIn(dir.path());
  EXPECT_EQ(names.manufacturer, "LENOVO");
  EXPECT_EQ(api::machineModel(names), "Lenovo ThinkPad X13s");
  // The line break at the file's end must not stay in the id, since it would change the digest
  // made from it.
  EXPECT_EQ(platform::posix::machineGuidIn(dir / "machine-id"), "0123456789abcdef0123456789abcdef");

  // Files that cannot be found read as empty strings, the same value the model and the install id
  // treat as unknown.
  auto none = platform::posix::firmwareNamesIn(dir / "absent");
  EXPECT_EQ(none.manufacturer, "");
  EXPECT_EQ(none.product, "");
  EXPECT_EQ(platform::posix::machineGuidIn(dir / "absent"), "");
}
#endif

}  // namespace
