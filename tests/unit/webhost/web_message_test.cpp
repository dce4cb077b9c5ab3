#include <gtest/gtest.h>

#include "webhost/page_server.hpp"
#include "webhost/web_message.hpp"

namespace {

constexpr const char* kOrigin = "http://127.0.0.1:5123";
constexpr const char* kCall = R"({"id":3,"name":"veltoPrefs","args":[]})";

TEST(WebMessage, TakesTheOriginOfAnAddress) {
  struct Case {
    const char* url;
    const char* origin;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"http://127.0.0.1:5123/", kOrigin},
           {"http://127.0.0.1:5123", kOrigin},
           {"http://127.0.0.1:5123/i18n/index.json?x=1#k", kOrigin},
           {"http://127.0.0.1:5123?x", kOrigin},
           {"http://127.0.0.1:5123#x", kOrigin},
           {"about:blank", ""},
           {"http://", ""},
           {"://host/", ""},
           {"", ""},
       }) {
    EXPECT_EQ(webhost::originOf(c.url), c.origin) << c.url;
  }
}

TEST(WebMessage, AcceptsOnlyCallsFromThePagesOwnOrigin) {
  EXPECT_TRUE(webhost::acceptWebMessage("http://127.0.0.1:5123/", kOrigin, kCall));
  EXPECT_TRUE(webhost::acceptWebMessage("http://127.0.0.1:5123/index.html#k=1", kOrigin, kCall));
  for (const char* source : {"http://127.0.0.1:51234/", "https://127.0.0.1:5123/", "http://127.0.0.1:5123.example/",
                             "http://127.0.0.1:5123@elsewhere.example/", "http://localhost:5123/", "about:blank", ""}) {
    EXPECT_FALSE(webhost::acceptWebMessage(source, kOrigin, kCall)) << source;
  }
  // Before the program has navigated anywhere no document is its page.
  EXPECT_FALSE(webhost::acceptWebMessage("http://127.0.0.1:5123/", "", kCall));
  EXPECT_FALSE(webhost::acceptWebMessage("http://127.0.0.1:5123/", kOrigin, R"("veltoPrefs")"));
}

TEST(WebMessage, CapsTheSizeLikeTheSocket) {
  const std::string head = R"({"id":1,"name":"veltoLog","args":[")";
  const std::string tail = "\"]}";
  const std::string fits = head + std::string(webhost::kMaxMessage - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(fits.size(), webhost::kMaxMessage);
  EXPECT_TRUE(webhost::acceptWebMessage("http://127.0.0.1:5123/", kOrigin, fits));
  const std::string over = head + std::string(webhost::kMaxMessage - head.size() - tail.size() + 1, 'a') + tail;
  EXPECT_FALSE(webhost::acceptWebMessage("http://127.0.0.1:5123/", kOrigin, over));
}

}  // namespace
