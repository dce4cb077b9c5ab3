#pragma once

#include <filesystem>
#include <memory>

#include "platform/internet_settings.hpp"

// Linux has no Internet settings that all programs share. The program keeps
// its own in their place: a small JSON file in the profile folder holding the
// same values as the Windows key (a number for a numeric value, a text for a
// text value), read when the key is opened and written whole (a temporary
// file renamed into place) after every change, as the registry keeps each
// value at once. So the proxy handling runs and is checked here just as it
// does on Windows.
namespace sysproxy {

inline constexpr const char* kInternetSettingsFile = "internet-settings.json";

// The stand-in in `profileDir`; with no folder, nothing opens.
std::unique_ptr<platform::InternetSettings> fileInternetSettings(const std::filesystem::path& profileDir);

// The settings the program changes: the registry key on Windows, the
// stand-in elsewhere.
std::unique_ptr<platform::InternetSettings> userInternetSettings(const std::filesystem::path& profileDir);

}  // namespace sysproxy
