#include "service/actions.hpp"

#include <gtest/gtest.h>

namespace {

using service::Action;

TEST(Actions, FirstArgumentInAnyCase) {
  struct Case {
    std::vector<std::string> args;
    Action action;
  } cases[] = {
      {{"svc"}, Action::Run},
      {{"svc", "run"}, Action::Run},
      {{"svc", "RUN"}, Action::Run},
      {{"svc", "Debug", "extra"}, Action::Debug},
      {{"svc", "Install"}, Action::Install},
      {{"svc", "UNINSTALL", "--upgrade"}, Action::Uninstall},
      {{"svc", "start"}, Action::Unknown},
      {{"svc", ""}, Action::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(service::parseAction(c.args).action, c.action) << c.args.size();
}

TEST(Actions, UnknownActionQuotesTheLowerCasedWord) {
  auto parsed = service::parseAction({"svc", "ЗАПУСК\t1"});
  EXPECT_EQ(parsed.action, Action::Unknown);
  EXPECT_EQ(service::unknownActionMessage(parsed.word), "неизвестная команда \"запуск\\t1\"\n");
  EXPECT_EQ(service::unknownActionMessage(""), "неизвестная команда \"\"\n");
}

}  // namespace
