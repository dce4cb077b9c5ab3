#pragma once

#include <optional>
#include <string>
#include <string_view>

// The system line of the problem report. Reading the values is the
// platform's business; putting them together is done here, the same way on
// every system.
namespace bridge {

inline constexpr const char* kUnknownSystem = "неизвестно";

// The values of the system's version key; nullopt when the key could not be
// opened. A missing value is empty.
struct WindowsVersion {
  std::string productName;
  std::string displayVersion;
  std::string currentBuild;
};

// "ProductName DisplayVersion" trimmed, then " (сборка N)" when the build is
// known; "неизвестно" when nothing is left.
std::string describeWindows(const std::optional<WindowsVersion>& version);

// The same line on Linux, from the text of /etc/os-release: PRETTY_NAME, else
// NAME and VERSION_ID; "неизвестно" when the file says neither.
std::string describeOsRelease(std::string_view osRelease);

}  // namespace bridge
