/*
 * Drives tray::Tray with phases, locations and the retry flag and checks what reaches the shell:
 * tip, badge, icon and balloons, plus the menu and the log. apply compares each finding with the
 * previous one, so the outcome depends on the order of calls and most tests here are sequences.
 * setTexts swaps the wording from a JSON object and answers in JSON. FakeShell records the calls
 * for comparison; the last test uses LogShell instead, which turns them into log lines.
 */
#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../sysproxy/fake_settings.hpp"
#include "fake_shell.hpp"
#include "tray/log_shell.hpp"

namespace {

using testing_support::FakeShell;
using testing_support::LogFile;

// Title and text are joined the way FakeShell writes a balloon.
const std::string kLost = "warning Связь оборвалась / Поднимаю туннель заново.";
const std::string kStopped = "warning Служба остановлена / Защита снята, интернет идёт напрямую.";
std::string back(const std::string& text) { return "info Снова на связи / " + text; }

struct Step {
  std::string phase, location;
  bool retry = false;
};

// The tray is built from the shell, the texts and the log, so it has to stay the last member.
class TrayTest : public ::testing::Test {
 protected:
  FakeShell shell;
  tray::Texts texts;
  LogFile log;
  tray::Tray t{shell, texts, log.log};
};

using Balloons = std::vector<std::vector<std::string>>;
// The expectation for a step that shows no balloon.
const std::vector<std::string> none;

// A loss is reported once, when on turns into error or into connecting with retry. The second case
// shows it: the first connecting is silent, the retry warns, the next retry is silent again, and
// on reports the return with the new node. Going through off clears the loss, so the following on
// is silent.
TEST_F(TrayTest, BalloonsFollowThePhaseChanges) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Balloons balloons;
  } cases[] = {
      {"lost and back with the node code",
       {{"off", ""}, {"on", "nl-1"}, {"error", "nl-1"}, {"on", "nl-1"}},
       {none, none, {kLost}, {back("nl-1")}}},
      {"connecting without retry is quiet, with retry once",
       {{"on", "nl-1"},
        {"connecting", "nl-1"},
        {"connecting", "nl-1", true},
        {"connecting", "de-2", true},
        {"on", "de-2"}},
       {none, none, {kLost}, none, {back("de-2")}}},
      {"service stopped while on, then back",
       {{"on", "nl-1"}, {"service", ""}, {"on", "nl-1"}},
       {none, {kStopped}, {back("nl-1")}}},
      {"service stopped while connecting", {{"connecting", "nl-1"}, {"service", ""}}, {none, {kStopped}}},
      {"service unreachable from the start", {{"service", ""}, {"off", ""}}, {none, none}},
      {"back from an error without a lost balloon", {{"error", ""}, {"on", "nl-1"}}, {none, {back("nl-1")}}},
      {"off forgets the loss",
       {{"on", "nl-1"}, {"error", ""}, {"off", ""}, {"on", "nl-1"}},
       {none, {kLost}, none, none}},
      {"back without a node code carries an empty text, the location trimmed otherwise",
       {{"on", ""}, {"error", ""}, {"on", ""}, {"error", ""}, {"on", "  nl-1 \t"}},
       {none, {kLost}, {back("")}, {kLost}, {back("nl-1")}}},
  };
  // The tray remembers the last phase and an announced loss, so each case gets its own tray and
  // shell.
  for (const auto& c : cases) {
    FakeShell fresh;
    tray::Tray tr{fresh, texts, log.log};
    Balloons got;
    for (const auto& s : c.steps) {
      // Cleared before each step, so that got has one list per step and a balloon at the wrong
      // step is noticed.
      fresh.shown.clear();
      tr.apply(s.phase, s.location, s.retry);
      got.push_back(fresh.balloons());
    }
    EXPECT_EQ(got, c.balloons) << c.name;
  }
}

TEST_F(TrayTest, TheSameFindingsTwiceChangeAndLogNothing) {
  t.apply("on", "nl-1", false);
  // Only the growth of the log matters, as the first apply has already written to it.
  auto lines = log.lines().size();
  shell.shown.clear();
  t.apply("on", "nl-1", false);
  EXPECT_TRUE(shell.shown.empty());
  EXPECT_EQ(log.lines().size(), lines);
  // The retry flag alone is a change.
  t.apply("on", "nl-1", true);
  EXPECT_FALSE(shell.shown.empty());
}

TEST_F(TrayTest, EachChangeRedrawsTipBadgeAndIconAndIsLogged) {
  t.apply("on", "nl-1", false);
  // Tip, badge, icon is the fixed order of a redraw, and a balloon comes after them. The badge
  // text leaves out the location that the tip shows.
  EXPECT_EQ(shell.shown, (std::vector<std::string>{"tip Velto VPN — подключено: nl-1",
                                                   "badge on Velto VPN — подключено", "icon on"}));
  shell.shown.clear();
  t.apply("service", "", false);
  EXPECT_EQ(shell.shown, (std::vector<std::string>{"tip Velto VPN — служба не отвечает",
                                                   "badge off Velto VPN — не подключено", "icon off", kStopped}));
  // The first line has nothing before the arrow because no phase was known yet. The location
  // stands in brackets only when there is one.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"состояние:  → on (nl-1)", "состояние: on → service"}));
}

TEST_F(TrayTest, TipByPhase) {
  struct Case {
    std::string phase, location, tip;
  } cases[] = {
      {"on", "nl-1", "Velto VPN — подключено: nl-1"},
      {"on", "", "Velto VPN — подключено"},
      {"error", "nl-1", "Velto VPN — не удалось подключиться"},
      {"service", "", "Velto VPN — служба не отвечает"},
      {"connecting", "nl-1", "Velto VPN — подключаюсь"},
      {"off", "", "Velto VPN — не подключено"},
      {"whatever", "", "Velto VPN — не подключено"},
  };
  // tip answers for the phase it is given, without an apply. Only on adds the location, and a
  // phase it does not know reads as not connected.
  for (const auto& c : cases) EXPECT_EQ(t.tip(c.phase, c.location), c.tip) << c.phase;
}

TEST_F(TrayTest, MenuOffersToDisconnectWhileOnOrConnecting) {
  struct Case {
    std::string phase, first;
  } cases[] = {{"on", "Отключить"},     {"connecting", "Отключить"}, {"off", "Подключить"},
               {"error", "Подключить"}, {"service", "Подключить"},   {"", "Подключить"}};
  for (const auto& c : cases) {
    if (!c.phase.empty()) t.apply(c.phase, "nl-1", false);
    auto m = t.menu();
    ASSERT_EQ(m.size(), 3u);
    // The item stays Toggle whichever text it carries, so the click handling does not depend on
    // the wording.
    EXPECT_EQ(m[0].item, tray::MenuItem::Toggle);
    EXPECT_EQ(m[0].text, c.first) << c.phase;
    EXPECT_EQ(m[1].text, "Открыть программу");
    EXPECT_EQ(m[2].item, tray::MenuItem::Exit);
    EXPECT_EQ(m[2].text, "Выход");
  }
}

TEST_F(TrayTest, PageTextsReplaceTheBuiltInOnesAndRedraw) {
  t.apply("on", "nl-1", false);
  shell.shown.clear();
  EXPECT_EQ(t.setTexts(R"({"on":"connected","off":"off","exit":"","disconnect":"Disconnect","lost":"Lost"})"),
            R"({"data":null})");
  // The phase has not changed, so the new words redraw the tip and the badge but not the icon. The
  // prefix and the location are added around the given word, which is why "connected" alone is
  // enough.
  EXPECT_EQ(shell.shown,
            (std::vector<std::string>{"tip Velto VPN — connected: nl-1", "badge on Velto VPN — connected", "texts"}));
  auto m = t.menu();
  EXPECT_EQ(m[0].text, "Disconnect");
  // Empty texts fall back to the built-in ones.
  EXPECT_EQ(m[2].text, "Выход");
  shell.shown.clear();
  t.apply("error", "nl-1", false);
  // Just the title was given, so the text below it stays the built-in one.
  EXPECT_EQ(shell.balloons(), std::vector<std::string>{"warning Lost / Поднимаю туннель заново."});

  // A new set replaces the whole old one.
  EXPECT_EQ(t.setTexts(R"({"exit":"Exit"})"), R"({"data":null})");
  // The phase is error by now, so the menu offers to connect, in the built-in wording since this
  // set has no text for it.
  EXPECT_EQ(t.menu()[0].text, "Подключить");
  EXPECT_EQ(t.menu()[2].text, "Exit");
}

TEST_F(TrayTest, RefusedTextsAnswerAnErrorAndKeepTheOldSet) {
  ASSERT_EQ(t.setTexts(R"({"exit":"Exit"})"), R"({"data":null})");
  // Empty input, broken JSON, JSON that is no object, members that are no text, nesting of 200000
  // levels and bytes that are not UTF-8.
  for (const std::string& bad :
       std::vector<std::string>{"", "not json", "[\"exit\"]", "\"Exit\"", R"({"exit":1})", R"({"exit":{"a":"b"}})",
                                std::string(200000, '[') + "\xff", "{\"exit\":\"\xff\xfe\"}"}) {
    shell.shown.clear();
    // The answer has to parse as JSON even when the refused input held broken bytes, so the error
    // message must not carry them over raw.
    auto answer = nlohmann::json::parse(t.setTexts(bad));
    ASSERT_TRUE(answer.contains("error")) << bad.substr(0, 20);
    EXPECT_FALSE(answer.contains("data"));
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("тексты значка не приняты: "));
    // A refused set must not cause a redraw, and the check after the loop shows that the earlier
    // set is still in use.
    EXPECT_TRUE(shell.shown.empty());
  }
  EXPECT_EQ(t.menu()[2].text, "Exit");
  // Members set to null count as absent.
  EXPECT_EQ(t.setTexts(R"({"exit":null,"open":"Open"})"), R"({"data":null})");
  // The accepted set replaced the earlier one, so the null member leads to the built-in word and
  // not back to "Exit".
  EXPECT_EQ(t.menu()[2].text, "Выход");
  EXPECT_EQ(t.menu()[1].text, "Open");
}

}  // namespace

namespace {

TEST(LogShell, TheLinuxStandInWritesWhatTheIconWouldShow) {
  testing_support::LogFile log;
  // Shell and tray write to the same log, so the list below also shows the order between them: the
  // change of state first, then what is drawn for it.
  tray::LogShell shell(log.log);
  tray::Texts texts;
  tray::Tray t{shell, texts, log.log};
  t.apply("on", "nl-1", false);
  t.apply("service", "", false);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "состояние:  → on (nl-1)",
                             "значок: подсказка «Velto VPN — подключено: nl-1»",
                             "значок: метка на панели задач «Velto VPN — подключено»",
                             "значок: подключено",
                             "состояние: on → service",
                             "значок: подсказка «Velto VPN — служба не отвечает»",
                             "значок: метка на панели задач «Velto VPN — не подключено»",
                             "значок: не подключено",
                             "значок: предупреждение «Служба остановлена» — Защита снята, интернет идёт напрямую.",
                         }));
}

}  // namespace
