#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"

// The current user's Internet settings, where the system and most programs
// look for the proxy to use. Windows: the per-user "Internet Settings"
// registry key, with WinINet told of every change. Linux has no such place
// shared by all programs: a file in the profile folder stands in for the key,
// holding the same values, so that the program's proxy handling runs and is
// checked here just as it does on Windows.
namespace platform {

// The stand-in's file in the profile folder: one JSON object, value name to
// value (a number for a numeric value, a text for a text value).
inline constexpr const char* kInternetSettingsFile = "internet-settings.json";

// The key as opened; values are read and written one at a time.
class InternetSettingsKey {
 public:
  virtual ~InternetSettingsKey() = default;
  // A value that is missing or of another type reads as 0 or as empty text.
  virtual std::uint32_t readNumber(const std::string& name) = 0;
  virtual std::string readText(const std::string& name) = 0;
  virtual base::MaybeError writeNumber(const std::string& name, std::uint32_t value) = 0;
  virtual base::MaybeError writeText(const std::string& name, const std::string& value) = 0;
  // A value that is already absent is no error.
  virtual base::MaybeError remove(const std::string& name) = 0;
};

class InternetSettings {
 public:
  virtual ~InternetSettings() = default;
  virtual base::Result<std::unique_ptr<InternetSettingsKey>> open() = 0;
  // Tells running programs that the settings changed; failures are ignored.
  virtual void refresh() = 0;
};

// The user's settings. `profileDir` is where the Linux stand-in keeps its
// file; Windows has the registry and does not use it.
std::unique_ptr<InternetSettings> userInternetSettings(const std::filesystem::path& profileDir);

}  // namespace platform
