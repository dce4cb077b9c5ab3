#include "common/proto.hpp"

#include <gtest/gtest.h>

namespace {

using proto::Command;
using proto::Reply;
using proto::Status;

TEST(ProtoEncode, LeavesOutEmptyMembersAndKeepsOrder) {
  EXPECT_EQ(proto::encode(Reply{.OK = true}), R"({"ok":true})");
  EXPECT_EQ(proto::encode(Reply{.OK = false, .Error = "неизвестная команда "}),
            R"({"ok":false,"error":"неизвестная команда "})");
  EXPECT_EQ(proto::encode(Reply{.OK = true, .Status = Status{}}),
            R"({"ok":true,"status":{"phase":"off","kill_switch":false,"auto_start":false}})");

  Status full{.Phase = "on", .Node = "de1", .Transport = "ws", .Error = "e", .Since = 1700000000, .Down = 5,
              .Up = -1, .ProxyAddr = "127.0.0.1:8080", .Mode = "proxy", .Retry = true, .KillSwitch = true};
  EXPECT_EQ(proto::encode(full),
            R"({"phase":"on","node":"de1","transport":"ws","error":"e","since":1700000000,"down":5,"up":-1,)"
            R"("proxy_addr":"127.0.0.1:8080","mode":"proxy","retry":true,"kill_switch":true,"auto_start":false})");

  EXPECT_EQ(proto::encode(Reply{.OK = true, .Journal = {"a", "b"}, .Version = "0.3.29"}),
            R"({"ok":true,"journal":["a","b"],"version":"0.3.29"})");
}

TEST(ProtoEncode, CommandOptionalBooleansKeepFalse) {
  EXPECT_EQ(proto::encode(Command{.Kind = "settings", .KillSwitch = false}), R"({"kind":"settings","kill_switch":false})");
  EXPECT_EQ(proto::encode(Command{.Kind = "settings"}), R"({"kind":"settings"})");
  EXPECT_EQ(proto::encode(Command{.Kind = "connect", .Node = "{\"a\":\"x\\ny\"}", .UUID = "u", .Mux = true,
                                  .Mode = "sites", .Sites = {"youtube"}, .AutoStart = true}),
            R"({"kind":"connect","node":"{\"a\":\"x\\ny\"}","uuid":"u","mux":true,"mode":"sites",)"
            R"("sites":["youtube"],"auto_start":true})");
}

TEST(ProtoEncode, NeverContainsARawLineFeed) {
  auto line = proto::encode(Reply{.OK = false, .Error = "a\nb", .Journal = {"x\ny"}});
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // Broken UTF-8 from outside still encodes.
  EXPECT_FALSE(proto::encode(Reply{.Error = "неизвестная команда \xff"}).empty());
}

TEST(ProtoDecode, CommandMembers) {
  auto c = proto::decodeCommand(
      R"( {"kind":"connect","node":"{}","uuid":"u","mux":true,"mode":"proxy","sites":["a","b"],)"
      R"("kill_switch":false,"extra":{"x":1}} )");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(*c, (Command{.Kind = "connect", .Node = "{}", .UUID = "u", .Mux = true, .Mode = "proxy",
                         .Sites = {"a", "b"}, .KillSwitch = false}));

  auto absent = proto::decodeCommand(R"({"kind":"settings","kill_switch":null})");
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->KillSwitch.has_value());

  auto empty = proto::decodeCommand("{}\n");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Kind, "");
}

TEST(ProtoDecode, MalformedLines) {
  const char* lines[] = {
      "",
      "\n",
      "not json",
      "[]",
      "\"status\"",
      R"({"kind":1})",
      R"({"kind":"connect","node":{"address":"x"}})",
      R"({"kind":"connect","mux":"true"})",
      R"({"kind":"connect","sites":"youtube"})",
      R"({"kind":"connect","sites":["a",1]})",
      R"({"kind":"settings","kill_switch":1})",
      R"({"kind":"status"} {"kind":"status"})",
      "{\"kind\":\"\xff\"}",
  };
  for (const char* line : lines) EXPECT_FALSE(proto::decodeCommand(line).ok()) << line;
}

// 200000 levels in a 400 KB line: refused before anything is built. The same
// brackets inside the node text are only a string at this level.
TEST(ProtoDecode, DeepNestingIsMalformedButNotInsideAString) {
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_FALSE(proto::decodeCommand(R"({"kind":"status","x":)" + deep + "}").ok());
  EXPECT_FALSE(proto::decodeCommand(R"({"kind":"connect","sites":)" + deep + "}").ok());
  EXPECT_FALSE(proto::decodeReply(R"({"ok":true,"status":)" + deep + "}").ok());
  auto command = proto::decodeCommand(R"({"kind":"connect","node":")" + deep + "\"}");
  ASSERT_TRUE(command.ok());
  EXPECT_EQ(command->Node, deep);
}

TEST(ProtoDecode, ReplyRoundTripAndStrictNumbers) {
  Reply r{.OK = true,
          .Status = Status{.Phase = "connecting", .Since = 1, .Down = INT64_MAX, .Retry = true, .KillSwitch = true},
          .Journal = {"j"},
          .Version = "1"};
  auto back = proto::decodeReply(proto::encode(r));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, r);

  EXPECT_FALSE(proto::decodeReply(R"({"ok":true,"status":{"since":1.5}})").ok());
  EXPECT_FALSE(proto::decodeReply(R"({"ok":true,"status":{"down":18446744073709551615}})").ok());
  EXPECT_FALSE(proto::decodeReply(R"({"ok":true,"status":"on"})").ok());
  EXPECT_FALSE(proto::decodeReply(R"({"ok":"true"})").ok());
}

}  // namespace
