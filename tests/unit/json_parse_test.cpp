#include "common/json_parse.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

std::string nested(std::size_t depth, const std::string &open, const std::string &inner, const std::string &close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

constexpr std::size_t kLimit = jsonf::kMaxDepth;

TEST(JsonParse, NestingLimit) {
  struct Case {
    const char *name;
    std::string text;
    bool accepted;
  };
  const std::string deepString = "\"" + nested(200000, "[{", "", "}]") + "\"";
  const Case cases[] = {
      {"arrays at the limit", nested(kLimit, "[", "1", "]"), true},
      {"arrays one beyond", nested(kLimit + 1, "[", "1", "]"), false},
      {"objects at the limit", "{\"a\":" + nested(kLimit - 1, "{\"a\":", "1", "}") + "}", true},
      {"objects one beyond", nested(kLimit + 1, "{\"a\":", "1", "}"), false},
      {"arrays and objects beyond", nested((kLimit + 1) / 2, "[{\"k\":", "[]", "}]"), false},
      {"siblings never add up",
       "[" + nested(kLimit - 1, "[", "", "]") + "," + nested(kLimit - 1, "{\"a\":", "1", "}") + "]", true},
      // Brackets inside strings are text, however many.
      {"brackets inside a string", "{\"node\":" + deepString + "}", true},
      {"escaped quote keeps the string open", "[\"\\\"" + nested(200000, "[", "", "") + "\"]", true},
      // An escaped backslash does not escape the quote after it.
      {"escaped backslash ends the string", "[\"\\\\\"," + nested(kLimit, "[", "", "]") + "]", false},
      {"a control line nesting 200000 deep", "{\"kind\":\"connect\",\"x\":" + nested(200000, "[", "", "]") + "}",
       false},
      {"unclosed and deep", nested(200000, "{\"a\":", "", ""), false},
  };
  for (const auto &c : cases) {
    auto value = jsonf::parse(c.text, false);
    EXPECT_EQ(!value.is_discarded(), c.accepted) << c.name;
    EXPECT_EQ(jsonf::tooDeepAt(c.text).has_value(), !c.accepted) << c.name;
  }
}

TEST(JsonParse, RefusalPointsAtTheBracketTooDeep) {
  std::string text = "  " + nested(kLimit + 3, "[", "", "]");
  EXPECT_EQ(jsonf::tooDeepAt(text), std::optional<std::size_t>(2 + kLimit));
  try {
    jsonf::parse(text);
    FAIL() << "no exception";
  } catch (const nlohmann::json::parse_error &e) {
    EXPECT_EQ(e.byte, 3 + kLimit);
    EXPECT_NE(std::string(e.what()).find("вложенность глубже 64 уровней"), std::string::npos) << e.what();
  }
}

TEST(JsonParse, OrderedValuesAndOrdinaryErrors) {
  auto ordered = jsonf::parse<nlohmann::ordered_json>(R"({"b":1,"a":[2]})");
  EXPECT_EQ(ordered.dump(), R"({"b":1,"a":[2]})");
  EXPECT_THROW(jsonf::parse("{\"a\":"), nlohmann::json::parse_error);
  EXPECT_TRUE(jsonf::parse("not json", false).is_discarded());
}

}  // namespace
