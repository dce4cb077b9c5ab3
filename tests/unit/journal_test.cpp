#include "journal/journal.hpp"

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "support/fixed_journal.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

using testing_support::FixedJournal;

struct Logs {
  diag::Log log{[] { return FixedJournal::kTime; }};
  journal::Journal journal{log, [] { return FixedJournal::kTime; }};
};

std::string numbered(int from, int to, const char* end = "\n") {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + (i < to ? "\n" : end);
  return s;
}

TEST(JournalLine, TimeMarkAndText) {
  EXPECT_EQ(journal::formatLine(FixedJournal::kTime, journal::kInfo, "служба запущена"), "07.03 14:05:09  служба запущена");
  EXPECT_EQ(journal::formatLine(FixedJournal::kTime, journal::kFail, "x"), "07.03 14:05:09  ✕ x");
  EXPECT_EQ(journal::formatLine(FixedJournal::kTime, journal::kWarn, "x"), "07.03 14:05:09  ! x");
}

TEST(JournalFile, SplitRules) {
  using V = std::vector<std::string>;
  EXPECT_EQ(journal::splitFile(""), V{});
  EXPECT_EQ(journal::splitFile("a\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(journal::splitFile("a\nb"), (V{"a", "b"}));
  EXPECT_EQ(journal::splitFile("a\r\n\nb\r\n"), (V{"a\r", "", "b\r"}));
  auto many = journal::splitFile(numbered(1, 1000));
  ASSERT_EQ(many.size(), 400u);
  EXPECT_EQ(many.front(), "line 601");
  EXPECT_EQ(many.back(), "line 1000");
}

TEST(Journal, InitLoadsNewestLinesAndAddRewritesWholeFile) {
  TempDir dir;
  files::replaceWhole(dir / "journal.txt", numbered(1, 1000));
  Logs logs;
  logs.journal.Init(dir.path());
  EXPECT_EQ(logs.journal.Read().front(), "line 601");

  logs.journal.add(journal::kWarn, "новая");
  auto lines = logs.journal.Read();
  ASSERT_EQ(lines.size(), 400u);
  EXPECT_EQ(lines.front(), "line 602");
  EXPECT_EQ(lines.back(), "07.03 14:05:09  ! новая");
  auto file = files::readAll(dir / "journal.txt");
  ASSERT_TRUE(file);
  EXPECT_NE(file->back(), '\n');  // no line feed after the last line
  EXPECT_EQ(journal::splitFile(*file), lines);
}

TEST(Journal, FourHundredAndFirstLineDropsTheOldest) {
  TempDir dir;
  Logs logs;
  logs.journal.Init(dir.path());
  for (int i = 1; i <= 401; ++i) logs.journal.add(journal::kInfo, std::to_string(i));
  auto file = files::readAll(dir / "journal.txt");
  ASSERT_TRUE(file);
  auto lines = journal::splitFile(*file);
  ASSERT_EQ(lines.size(), 400u);
  EXPECT_EQ(lines.front(), "07.03 14:05:09  2");
  EXPECT_EQ(lines.back(), "07.03 14:05:09  401");
}

TEST(Journal, EveryLineAlsoGoesToTheDiagnosticLog) {
  TempDir dir;
  Logs logs;
  logs.log.Init("служба", dir.path());
  logs.journal.add(journal::kFail, "ядро не поднялось");
  EXPECT_EQ(files::readAll(dir / "veltovpn.log"), "03-07 14:05:09  служба  ✕ ядро не поднялось\n");
}

TEST(Journal, WithoutFileLivesInMemory) {
  TempDir dir;
  Logs logs;
  EXPECT_TRUE(logs.journal.Read().empty());
  logs.journal.add(journal::kInfo, "до Init");
  logs.journal.Init(dir.path());  // no file yet: memory stays as it was
  EXPECT_EQ(logs.journal.Read(), std::vector<std::string>{"07.03 14:05:09  до Init"});
}

}  // namespace
