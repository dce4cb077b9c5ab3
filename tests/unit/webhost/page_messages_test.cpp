#include <gtest/gtest.h>

#include "webhost/page_messages.hpp"

namespace {

using webhost::Arg;
using webhost::Param;

TEST(PageMessages, ReadsCalls) {
  auto call = webhost::parseCall(R"({"id":7,"name":"veltoLog","args":["дом",true,1.5]})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->name, "veltoLog");
  EXPECT_EQ(call->args, R"(["дом",true,1.5])");
}

TEST(PageMessages, RefusesAnythingElse) {
  for (const char* text :
       {"", "garbage", "[]", "null", R"({"id":1,"name":"a"})", R"({"id":1,"args":[]})", R"({"name":"a","args":[]})",
        R"({"id":"1","name":"a","args":[]})", R"({"id":1.5,"name":"a","args":[]})", R"({"id":1,"name":2,"args":[]})",
        R"({"id":1,"name":"a","args":{}})", R"({"id":18446744073709551615,"name":"a","args":[]})",
        "{\"id\":1,\"name\":\"a\",\"args\":[\"\xff\"]}"}) {
    EXPECT_FALSE(webhost::parseCall(text)) << text;
  }
  std::string deep = R"({"id":1,"name":"a","args":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(webhost::parseCall(deep));
}

TEST(PageMessages, ConvertsArgumentsAsDeclared) {
  auto ok = webhost::convertArgs("veltoX", {Param::Text, Param::Boolean, Param::Number}, R"(["a",false,3])");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<Arg>{std::string("a"), false, 3.0}));

  struct Case {
    std::vector<Param> params;
    const char* args;
    const char* error;
  };
  for (const auto& c : std::initializer_list<Case>{
           {{Param::Text}, "[]", "неверные аргументы для veltoX: нужно 1, передано 0"},
           {{}, "[1]", "неверные аргументы для veltoX: нужно 0, передано 1"},
           {{Param::Text}, "[1]", "неверные аргументы для veltoX: аргумент 1 должен быть текстом"},
           {{Param::Text, Param::Boolean},
            R"(["a","true"])",
            "неверные аргументы для veltoX: аргумент 2 должен быть логическим значением"},
           {{Param::Number}, R"(["1"])", "неверные аргументы для veltoX: аргумент 1 должен быть числом"},
           {{Param::Number}, "[null]", "неверные аргументы для veltoX: аргумент 1 должен быть числом"},
           {{Param::Boolean}, "[0]", "неверные аргументы для veltoX: аргумент 1 должен быть логическим значением"},
       }) {
    auto r = webhost::convertArgs("veltoX", c.params, c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(PageMessages, WritesAnswers) {
  EXPECT_EQ(webhost::resultMessage(3, "{\"data\":1}"), R"({"id":3,"result":"{\"data\":1}"})");
  EXPECT_EQ(webhost::errorMessage(4, "нет"), R"({"error":"нет","id":4})");
  EXPECT_EQ(webhost::evalMessage("f(\"\xff\")"), "{\"eval\":\"f(\\\"\xef\xbf\xbd\\\")\"}");
}

}  // namespace
