// The envelope every binding answers, and reading the configuration answer.
#include "bridge/reply.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "bridge/config_doc.hpp"
#include "support/temp_dir.hpp"

namespace {

using bridge::Answer;
using bridge::Json;

class FixedClock final : public common::Clock {
 public:
  std::int64_t unixSeconds() override { return 1'700'000'000; }
  bool waitOrStop(common::StopSignal&, std::chrono::milliseconds) override { return false; }
};

void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}

class Envelope : public ::testing::Test {
 protected:
  Envelope() {
    // Linux keeps the profile's sealing key under XDG_DATA_HOME: the test's
    // own, never the real one of whoever runs the tests.
    setEnv("XDG_DATA_HOME", (tmp_.path() / "data").string());
    profile_.SetToken("tok");
    profile_.SetConfig(R"({"assigned":"nl-1"})");
    profile_.SetEmail("anna@velto.test");
  }
  ~Envelope() override { setEnv("XDG_DATA_HOME", ""); }
  bridge::Session session() { return {profile_, gate_}; }
  bool signedIn() { return !profile_.Token().empty() || !profile_.Config().empty() || !profile_.Email().empty(); }

  testing_support::TempDir tmp_;
  FixedClock clock_;
  store::Profile profile_{tmp_ / "VeltoVPN", clock_};
  session::Gate gate_;
};

TEST_F(Envelope, DataIsWrittenWithSortedKeysAtEveryLevel) {
  Json data = Json::parse(R"({"zeta":1,"alpha":{"y":true,"b":[{"k2":1,"k1":2}]}})");
  EXPECT_EQ(bridge::reply(data), R"({"data":{"alpha":{"b":[{"k1":2,"k2":1}],"y":true},"zeta":1}})");
  EXPECT_EQ(bridge::reply(Json(nullptr)), R"({"data":null})");
  // Broken UTF-8 from a system error still gives an envelope.
  EXPECT_EQ(bridge::reply(base::Error("ошибка \xff")), "{\"error\":\"ошибка \xEF\xBF\xBD\"}");
}

TEST_F(Envelope, OnlyTheBackendsRefusalSignsOut) {
  struct Case {
    const char* name;
    api::Failure failure;
    std::string want;
    bool signsOut;
  };
  const Case cases[] = {
      {"own error", base::Error("dial tcp 127.0.0.1:1: connection refused"),
       R"({"error":"dial tcp 127.0.0.1:1: connection refused"})", false},
      {"403", api::Error{403, "нет доступа"}, R"({"error":"нет доступа"})", false},
      {"401 as our own text", base::Error("HTTP 401"), R"({"error":"HTTP 401"})", false},
      {"401", api::Error{401, "Сессия закончилась"}, R"({"error":"Сессия закончилась","signedOut":true})", true},
      {"401 wrapped twice", bridge::wrap(bridge::wrap(api::Error{401, "нет"}, "конфигурация"), "вход"),
       R"({"error":"вход: конфигурация: нет","signedOut":true})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t before = gate_.Generation();
    EXPECT_EQ(bridge::reply(c.failure, session()), c.want);
    EXPECT_EQ(gate_.Generation(), before + (c.signsOut ? 1 : 0));
    EXPECT_EQ(signedIn(), !c.signsOut);
  }
}

TEST_F(Envelope, AFailureNeverCarriesData) {
  Answer failed = Answer::fail(api::Error{500, "сломалось"});
  EXPECT_FALSE(failed.ok());
  EXPECT_TRUE(failed.data().is_null());
  EXPECT_EQ(bridge::reply(failed, session()), R"({"error":"сломалось"})");
  EXPECT_EQ(bridge::reply(Answer::value(Json{{"ok", true}}), session()), R"({"data":{"ok":true}})");
}

TEST(ConfigDoc, MeasuresOnlyNodesWithCodeAndHost) {
  struct Case {
    const char* name;
    const char* config;
    pinger::Hosts want;
  };
  const Case cases[] = {
      {"nodes absent", R"({})", {}},
      {"nodes not a list", R"({"nodes":{"code":"nl-1","host":"a.test"}})", {}},
      {"nodes a text", R"({"nodes":"nl-1"})", {}},
      {"mixed",
       R"({"nodes":[1,"x",null,{"code":"nl-1","host":"a.test"},{"code":"","host":"b.test"},
                   {"code":"de-2"},{"code":"fi-1","host":7},{"code":"nl-1","host":"c.test"}]})",
       {{"nl-1", "c.test"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bridge::doc::nodeHosts(Json::parse(c.config)), c.want);
  }

  Json many = {{"nodes", Json::array()}};
  for (int i = 0; i < 5000; ++i) many["nodes"].push_back({{"code", "n" + std::to_string(i)}, {"host", "h.test"}});
  EXPECT_EQ(bridge::doc::nodeHosts(many).size(), bridge::doc::kMaxMeasured);
}

TEST(ConfigDoc, FindsTheAssignedNode) {
  struct Case {
    const char* name;
    const char* config;
    const char* node;  // nullptr: none
  };
  const Case cases[] = {
      {"assigned", R"({"assigned":"b","credentials":{"uuid":"u"},"nodes":[{"code":"a"},{"code":"b","x":1}]})",
       R"({"code":"b","x":1})"},
      {"first of two", R"({"assigned":"b","credentials":{"uuid":"u"},"nodes":[{"code":"b","n":1},{"code":"b"}]})",
       R"({"code":"b","n":1})"},
      {"assigned absent", R"({"credentials":{"uuid":"u"},"nodes":[{"code":"b"}]})", nullptr},
      {"assigned empty", R"({"assigned":"","credentials":{"uuid":"u"},"nodes":[{"code":""}]})", nullptr},
      {"assigned names no node", R"({"assigned":"c","credentials":{"uuid":"u"},"nodes":[{"code":"b"}]})", nullptr},
      {"assigned not a text", R"({"assigned":7,"credentials":{"uuid":"u"},"nodes":[{"code":"7"}]})", nullptr},
      {"no uuid", R"({"assigned":"b","credentials":{},"nodes":[{"code":"b"}]})", nullptr},
      {"credentials a list", R"({"assigned":"b","credentials":["u"],"nodes":[{"code":"b"}]})", nullptr},
      {"nodes not a list", R"({"assigned":"b","credentials":{"uuid":"u"},"nodes":{"b":{"code":"b"}}})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = bridge::doc::assignment(Json::parse(c.config));
    if (c.node == nullptr) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->node, Json::parse(c.node));
      EXPECT_EQ(got->uuid, "u");
    }
  }
}

TEST(ConfigDoc, StoredTextThatIsNoObjectIsRefused) {
  for (const std::string& text :
       std::vector<std::string>{"", "[]", "{\"a\":", "null", std::string(100000, '[') + std::string(100000, ']')}) {
    EXPECT_FALSE(bridge::doc::parseObject(text)) << text.substr(0, 20);
  }
  EXPECT_TRUE(bridge::doc::parseObject(R"({"a":1})"));
}

}  // namespace
