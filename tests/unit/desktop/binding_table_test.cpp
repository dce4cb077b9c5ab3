// The one table of the page's bindings against the page that calls them, and
// the line a page's log call becomes.
#include "desktop/binding_table.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "ui_assets/assets.hpp"

namespace {

std::set<std::string> tableNames() {
  std::set<std::string> names;
  for (const auto& b : desktop::bindingTable()) {
    EXPECT_TRUE(names.insert(std::string(b.name)).second) << "twice: " << b.name;
  }
  return names;
}

}  // namespace

// A binding the page calls but the program never binds fails only when a
// user reaches that button; here it fails at once.
TEST(BindingTable, EveryFunctionThePageCallsIsBound) {
  const auto script = ui_assets::find("app.js");
  ASSERT_TRUE(script);
  const std::string text(script->body);
  const std::set<std::string> names = tableNames();
  const std::regex called(R"((?:call\(\s*"|window\.)(velto[A-Z][A-Za-z]*))");
  // The page's own functions that the program calls, not bindings.
  const std::set<std::string> pageOwn{"veltoSetMode", "veltoSetChrome", "veltoToggle", "veltoLinkArrived", "veltoMica"};
  int seen = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), called); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    if (pageOwn.count(name) != 0) continue;
    ++seen;
    EXPECT_EQ(names.count(name), 1u) << name << " is called by the page but not bound";
  }
  EXPECT_GT(seen, 30);
}

// Session-bound calls are exactly the asynchronous ones that act for the
// signed-in user; a synchronous binding cannot wait at the gate.
TEST(BindingTable, OnlyAsynchronousBindingsAreGated) {
  int sync = 0, async = 0, gated = 0;
  for (const auto& b : desktop::bindingTable()) {
    if (b.style == desktop::Style::Sync) {
      ++sync;
      EXPECT_FALSE(b.gated) << b.name;
    } else {
      ++async;
      if (b.gated) ++gated;
    }
  }
  EXPECT_EQ(sync, 15);
  EXPECT_EQ(async, 32);
  EXPECT_EQ(gated, 19);
}

TEST(BindingTable, PageLogLines) {
  const std::string longText = std::string(499, 'a') + "ж" + "tail";  // "ж" is two bytes: 499..500
  struct Case {
    std::string in, want;
  } cases[] = {
      {"короткая строка", "короткая строка"},
      {"two\nlines\r\tand\x7f", "two lines  and "},
      {std::string(600, 'b'), std::string(500, 'b')},
      // A cut through a character leaves the whole character out.
      {longText, std::string(499, 'a')},
      {std::string(498, 'a') + "ж" + "tail", std::string(498, 'a') + "ж"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::pageLogLine(c.in), c.want) << c.in.substr(0, 40);
}
