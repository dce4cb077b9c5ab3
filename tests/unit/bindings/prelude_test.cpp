#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bindings/bindings.hpp"
#include "support/temp_dir.hpp"

namespace {

// The page-side scripts are run for real under Node, with `window` standing
// for the page's global object and a recording inner binding standing for
// the host.
std::string runInNode(const std::string& scenario) {
  if (std::system("node --version >/dev/null 2>&1") != 0) return "no node";
  testing_support::TempDir dir;
  auto file = dir.path() / "page.js";
  std::ofstream(file) << "const window = globalThis;\n"
                      << "const sent = [];\n"
                      << bindings::prelude() << "\n"
                      << scenario;
  std::string out;
  FILE* p = popen(("node " + file.string() + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(Prelude, WrapperAndDeliveryResolveEachCallByItsId) {
  auto out = runInNode(bindings::wrapperScript("veltoLabel") + R"JS(
window._veltoLabel = (...args) => { sent.push(args); return Promise.resolve(""); };
(async () => {
  const first = window.veltoLabel("1", "дом");
  const second = window.veltoLabel("2", "работа");
  const [a, b] = sent;
  console.log(a[0] > 0 && b[0] === a[0] + 1, JSON.stringify(a.slice(1)));
  window.__veltoDone(b[0], "второй");
  window.__veltoDone(a[0], "первый");
  window.__veltoDone(a[0], "повтор");
  window.__veltoDone(12345, "чужой");
  console.log(await first, await second, Object.keys(window.__veltoWait).length);
})();
)JS");
  if (out == "no node") GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(out, "true [\"1\",\"дом\"]\nпервый второй 0\n");
}

// The host rejects a call whose arguments do not fit; the page's promise must
// then reject with that text, not wait for an answer that never comes.
TEST(Prelude, ARefusedInnerCallRejectsThePagePromise) {
  auto out = runInNode(bindings::wrapperScript("veltoSetKillSwitch") + R"JS(
window._veltoSetKillSwitch = () => Promise.reject(new Error("неверные аргументы для _veltoSetKillSwitch"));
window.veltoSetKillSwitch("да").then(() => console.log("resolved"), (e) => {
  console.log(e.message, Object.keys(window.__veltoWait).length);
});
)JS");
  if (out == "no node") GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(out, "неверные аргументы для _veltoSetKillSwitch 0\n");
}

// A reload runs the prelude again: answers still travelling for the old
// document must not land on the new document's calls.
TEST(Prelude, IdsOfANewDocumentDoNotRepeatTheOldOnes) {
  auto out = runInNode(bindings::wrapperScript("veltoConfig") + R"JS(
window._veltoConfig = (...args) => { sent.push(args); return Promise.resolve(""); };
window.veltoConfig();
const old = sent[0][0];
)JS" + bindings::prelude() +
                       R"JS(
window.veltoConfig().then((v) => console.log(v));
const fresh = sent[1][0];
window.__veltoDone(old, "старый");
window.__veltoDone(fresh, "новый");
console.log(old !== fresh);
)JS");
  if (out == "no node") GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(out, "true\nновый\n");
}

TEST(Prelude, AHostileNameStaysAString) {
  const std::string name = "x\"]=0;globalThis.pwned=1;//\u2028</script>";
  auto out = runInNode(bindings::wrapperScript(name) + R"JS(
console.log(typeof globalThis.pwned, typeof window[)JS" +
                       std::string("\"x\\\"]=0;globalThis.pwned=1;//\\u2028</script>\"") + R"JS(]);
)JS");
  if (out == "no node") GTEST_SKIP() << "node is not installed";
  EXPECT_EQ(out, "undefined function\n");
}

}  // namespace
