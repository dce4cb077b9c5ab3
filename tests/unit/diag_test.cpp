#include "common/diag.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/files.hpp"
#include "support/fixed_journal.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

using testing_support::FixedJournal;

diag::Log fixedLog() {
  return diag::Log([] { return FixedJournal::kTime; });
}

TEST(DiagLine, WriterPaddedToSevenCharacters) {
  EXPECT_EQ(diag::formatLine(FixedJournal::kTime, "служба", "старт"), "03-07 14:05:09  служба  старт\n");
  EXPECT_EQ(diag::formatLine(FixedJournal::kTime, "окно", "x"), "03-07 14:05:09  окно    x\n");
  EXPECT_EQ(diag::formatLine(FixedJournal::kTime, "helper7", "x"), "03-07 14:05:09  helper7 x\n");
  EXPECT_EQ(diag::formatLine(FixedJournal::kTime, "longwriter", "a\nb"), "03-07 14:05:09  longwriter a\nb\n");
}

TEST(DiagLog, AppendsAfterInitOnly) {
  TempDir dir;
  auto log = fixedLog();
  log.Line("before");
  log.Init("служба", dir / "VeltoVPN");
  log.Line("one");
  log.Line("two");
  EXPECT_EQ(files::readAll(dir / "VeltoVPN" / "veltovpn.log"),
            "03-07 14:05:09  служба  one\n03-07 14:05:09  служба  two\n");
}

TEST(DiagLog, FolderThatCannotBeMadeLeavesLogOff) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  auto log = fixedLog();
  log.Init("служба", dir / "file" / "sub");
  log.Line("lost");
  EXPECT_FALSE(std::filesystem::exists(dir / "file" / "sub"));
}

TEST(DiagLog, RotatesOnlyAboveLimit) {
  TempDir dir;
  auto path = dir / "veltovpn.log";
  auto old = dir / "veltovpn.log.old";
  auto log = fixedLog();
  log.Init("служба", dir.path());

  files::replaceWhole(path, std::string(diag::kRotateAbove, 'a'));
  log.Line("kept");
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_GT(std::filesystem::file_size(path), diag::kRotateAbove);

  files::replaceWhole(old, "earlier old file");
  log.Line("fresh");
  EXPECT_EQ(files::readAll(path), "03-07 14:05:09  служба  fresh\n");
  auto moved = files::readAll(old);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->size(), diag::kRotateAbove + std::string("03-07 14:05:09  служба  kept\n").size());
}

}  // namespace
