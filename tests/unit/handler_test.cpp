#include "service/handler.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace {

const platform::LocalTime kTime{3, 7, 14, 5, 9};

struct Fixture {
  diag::Log log{[] { return kTime; }};
  journal::Journal journal{log, [] { return kTime; }};
  service::handler h{journal, "0.3.29"};
};

TEST(Handler, AnswersByKind) {
  Fixture f;
  EXPECT_EQ(proto::encode(f.h.handle({.Kind = "status"})),
            R"({"ok":true,"status":{"phase":"off","kill_switch":false,"auto_start":false}})");
  EXPECT_EQ(proto::encode(f.h.handle({.Kind = "version"})), R"({"ok":true,"version":"0.3.29"})");
  EXPECT_EQ(proto::encode(f.h.handle({.Kind = "journal"})), R"({"ok":true})");
  f.journal.add(journal::kInfo, "строка");
  EXPECT_EQ(proto::encode(f.h.handle({.Kind = "journal"})), R"({"ok":true,"journal":["07.03 14:05:09  строка"]})");
}

TEST(Handler, UnknownKindsHaveNoStatus) {
  Fixture f;
  EXPECT_EQ(proto::encode(f.h.handle({})), R"({"ok":false,"error":"неизвестная команда "})");
  EXPECT_EQ(proto::encode(f.h.handle({.Kind = "Status"})), R"({"ok":false,"error":"неизвестная команда Status"})");
}

class ScriptedControls : public platform::SvcControls {
 public:
  explicit ScriptedControls(std::deque<platform::SvcControl> script) : script_(std::move(script)) {}
  platform::SvcControl next() override {
    auto c = script_.front();
    script_.pop_front();
    return c;
  }

 private:
  std::deque<platform::SvcControl> script_;
};

TEST(Handler, ServiceStatusSequence) {
  using platform::SvcControl;
  using platform::SvcState;
  for (SvcControl last : {SvcControl::Stop, SvcControl::Shutdown}) {
    Fixture f;
    ScriptedControls controls({SvcControl::Other, SvcControl::Interrogate, last});
    std::vector<std::pair<SvcState, bool>> seen;
    f.h.Execute(controls, [&](const platform::SvcStatus& s) { seen.emplace_back(s.state, s.acceptsStop); });
    std::vector<std::pair<SvcState, bool>> want = {
        {SvcState::StartPending, false},
        {SvcState::Running, true},
        {SvcState::Running, true},  // interrogation repeats the status unchanged
        {SvcState::StopPending, false},
    };
    EXPECT_EQ(seen, want);
    EXPECT_TRUE(f.h.stop.raised());
    EXPECT_EQ(f.journal.Read(), std::vector<std::string>{"07.03 14:05:09  служба останавливается"});
  }
}

}  // namespace
