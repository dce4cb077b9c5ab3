#include <gtest/gtest.h>

#include "ui_assets/assets.hpp"
#include "webhost/static_files.hpp"

namespace {

using webhost::staticAnswer;

TEST(StaticFiles, ServesEmbeddedFilesWithTheirTypes) {
  struct Case {
    const char* target;
    const char* type;
  };
  for (const auto& c : std::initializer_list<Case>{{"/", "text/html; charset=utf-8"},
                                                   {"/index.html", "text/html; charset=utf-8"},
                                                   {"/app.js", "text/javascript; charset=utf-8"},
                                                   {"/style.css", "text/css; charset=utf-8"},
                                                   {"/i18n/index.json", "application/json"},
                                                   {"/i18n/ru.json?v=2", "application/json"}}) {
    auto a = staticAnswer("GET", c.target, {});
    EXPECT_EQ(a.status, 200) << c.target;
    EXPECT_EQ(a.contentType, c.type) << c.target;
    EXPECT_FALSE(a.body.empty()) << c.target;
  }
  EXPECT_EQ(staticAnswer("GET", "/app.js", {}).body, ui_assets::find("app.js")->body);
  EXPECT_EQ(staticAnswer("HEAD", "/style.css", {}).status, 200);
}

TEST(StaticFiles, NothingElseIsServed) {
  for (const char* target : {"/missing.js", "/../CMakeLists.txt", "/i18n/../app.js", "/%2e%2e/run", "//etc/passwd",
                             "/i18n", "/i18n/", "/./app.js", "app.js", "*", "http://127.0.0.1/app.js", "/socket"}) {
    EXPECT_EQ(staticAnswer("GET", target, {}).status, 404) << target;
  }
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "get"})
    EXPECT_EQ(staticAnswer(method, "/app.js", {}).status, 405) << method;
}

TEST(StaticFiles, ContentTypesByExtension) {
  EXPECT_EQ(ui_assets::contentType("a/logo.SVG"), "image/svg+xml");
  EXPECT_EQ(ui_assets::contentType("icon.png"), "image/png");
  EXPECT_EQ(ui_assets::contentType("i18n.d/README"), "application/octet-stream");
}

TEST(StaticFiles, StartScriptsComeFirstInTheHeadOfDocumentsOnly) {
  auto page = staticAnswer("GET", "/", {"window.a=1", "window.b=2"}).body;
  auto head = page.find("<head>");
  ASSERT_NE(head, std::string::npos);
  auto a = page.find("window.a=1");
  auto b = page.find("window.b=2");
  EXPECT_EQ(page.find("<script>"), head + 6);
  EXPECT_LT(a, b);
  EXPECT_LT(b, page.find("<link"));
  EXPECT_LT(b, page.find("<script src=\"app.js\">"));
  EXPECT_EQ(staticAnswer("GET", "/app.js", {"window.a=1"}).body.find("window.a=1"), std::string::npos);
}

// Whatever a script holds, it stays inside its own element.
TEST(StaticFiles, AScriptCannotEndItsElement) {
  auto html = webhost::injectScripts("<html><HEAD lang=x><title>t</title></head></html>",
                                     {"window.x='</script><script>alert(1)</script><!--'"});
  EXPECT_EQ(html,
            "<html><HEAD lang=x><script>(0, eval)(\"window.x='\\u003c/script>\\u003cscript>alert(1)\\u003c/"
            "script>\\u003c!--'\");</script><title>t</title></head></html>");
  EXPECT_EQ(webhost::injectScripts("<p>no head</p><header>", {"1"}),
            "<script>(0, eval)(\"1\");</script><p>no head</p><header>");
}

}  // namespace
