#include "platform/command_line_quote.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

struct Case {
  const char* arg;
  const char* quoted;
};

// Each argument as the C runtime and CommandLineToArgvW read it back.
const std::vector<Case> kCases = {
    {"advfirewall", "advfirewall"},
    {"name=Velto VPN — служба", "\"name=Velto VPN — служба\""},
    {"name=Velto", "name=Velto"},
    {"служба", "служба"},
    {"", "\"\""},
    {"a\tb", "\"a\tb\""},
    {"a\"b", "\"a\\\"b\""},
    {"\"", "\"\\\"\""},
    {R"(C:\Program Files\Velto VPN\veltovpn-service.exe)", R"("C:\Program Files\Velto VPN\veltovpn-service.exe")"},
    {R"(C:\dir\)", R"(C:\dir\)"},
    {R"(C:\my dir\)", R"("C:\my dir\\")"},
    {R"(a\\b c)", R"("a\\b c")"},
    {R"(a\"b)", R"("a\\\"b")"},
    {R"(a\\"b)", R"("a\\\\\"b")"},
    {"profile=any", "profile=any"},
};

TEST(CommandLineQuote, StandardRules) {
  for (const auto& c : kCases) EXPECT_EQ(platform::quoteArgument(c.arg), c.quoted) << c.arg;
}

TEST(CommandLineQuote, JoinsWithSingleBlanks) {
  EXPECT_EQ(platform::joinCommandLine({R"(C:\Windows\System32\netsh.exe)", "advfirewall", "", "name=a b"}),
            R"(C:\Windows\System32\netsh.exe advfirewall "" "name=a b")");
}

#ifdef _WIN32
// The system's own splitter gives every argument back unchanged.
TEST(CommandLineQuote, SystemSplitterAgrees) {
  std::vector<std::string> words{"prog.exe"};
  for (const auto& c : kCases) words.push_back(c.arg);
  std::string line = platform::joinCommandLine(words);
  int wlen = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wlen), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(), wlen);
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(wide.c_str(), &n);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(static_cast<std::size_t>(n), words.size());
  for (int i = 0; i < n; ++i) {
    std::wstring w(argv[i]);
    int len = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string back(static_cast<std::size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), back.data(), len, nullptr, nullptr);
    EXPECT_EQ(back, words[static_cast<std::size_t>(i)]);
  }
  LocalFree(argv);
}
#endif

}  // namespace
