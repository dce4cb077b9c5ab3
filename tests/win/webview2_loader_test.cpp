#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win/wide.hpp"
#include "support/temp_dir.hpp"
#include "webhost/win/webview2_host.hpp"
#include "win/fake_runtime_client.hpp"

// This program has the fake as WebView2Loader.dll beside it, and nothing
// registered: the loader is taken through its own entry point.
namespace {

TEST(WebView2Loader, ALoaderBesideTheProgramIsTakenFirst) {
  testing_support::TempDir dir;
  SetEnvironmentVariableW(L"AppData", platform::win::widen(dir.path().string()).c_str());
  HWND parent = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  {
    auto host = webhost::WebView2Host::create(parent, webhost::queueLoop(), {});
    ASSERT_TRUE(host) << host.error().text();
    testing_support::Fake fake{L"WebView2Loader.dll"};
    auto slots = fake.slots();
    ASSERT_GE(slots.size(), 2u);
    EXPECT_EQ(slots[0], "entry loader");
    EXPECT_EQ(slots[1], "environment 3");
    EXPECT_EQ(fake.lines("entry loader "),
              std::vector<std::string>{"(null) " + dir.path().string() + "\\webview2_loader_test.exe"});
  }
  DestroyWindow(parent);
}

}  // namespace
