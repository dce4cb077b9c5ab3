#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "support/temp_dir.hpp"
#include "webhost/page_shim.hpp"

namespace {

// The embedded browser's side of the carrier, run for real under Node with
// `window` standing for the page's global object and a recording stand-in
// for the browser's chrome.webview.
std::string runInNode(bool withView, const std::string& scenario) {
  if (std::system("node --version >/dev/null 2>&1") != 0) return "no node";
  testing_support::TempDir dir;
  auto file = dir.path() / "page.js";
  std::ofstream out(file);
  out << "const window = globalThis;\nconst posted = [];\nlet listener = null;\n";
  if (withView)
    out << "window.chrome = { webview: { postMessage: (m) => posted.push(m),"
           " addEventListener: (type, fn) => { if (type === 'message') listener = fn; } } };\n";
  out << webhost::webMessageShimScript() << "\n"
      << webhost::webMessageBindingScript("veltoEcho") << "\n"
      << webhost::webMessageBindingScript("odd\"name</script>") << "\n"
      << scenario;
  out.close();
  std::string text;
  FILE* p = popen(("node " + file.string() + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  pclose(p);
  return text;
}

TEST(WebMessageShim, PostsCallsAndSettlesEachByItsAnswer) {
  auto out = runInNode(true, R"JS(
(async () => {
  const first = window.veltoEcho("дом\ud800", 1);
  const second = window["odd\"name</script>"]().catch((e) => "отказ " + e.message);
  const third = window.veltoEcho("x", 2);
  console.log(JSON.stringify(posted));
  listener({ data: { id: posted[1].id, error: "нет" } });
  listener({ data: { id: posted[0].id, result: "эхо" } });
  listener({ data: { id: posted[0].id, result: "повтор" } });
  listener({ data: { id: 999, result: "чужой" } });
  listener({ data: { eval: "globalThis.ran = 'да'" } });
  console.log(await first, await second, window.ran);
  listener({ data: { id: posted[2].id, result: "третий" } });
  console.log(await third);
})();
)JS");
  if (out == "no node") GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(out,
            "[{\"id\":1,\"name\":\"veltoEcho\",\"args\":[\"дом\ufffd\",1]},"
            "{\"id\":2,\"name\":\"odd\\\"name</script>\",\"args\":[]},"
            "{\"id\":3,\"name\":\"veltoEcho\",\"args\":[\"x\",2]}]\n"
            "эхо отказ нет да\n"
            "третий\n");
}

// Opened in an ordinary browser the page has no carrier: calls fail at once
// instead of waiting forever.
TEST(WebMessageShim, WithoutTheBrowsersCarrierCallsReject) {
  auto out = runInNode(false, R"JS(
window.veltoEcho("x", 1).then(() => console.log("resolved"), (e) => console.log(e.message));
)JS");
  if (out == "no node") GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(out, "страница открыта не в окне программы\n");
}

}  // namespace
