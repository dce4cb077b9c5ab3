#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"

// The current user's Internet settings, where the system and most programs
// look for the proxy to use: on Windows the per-user "Internet Settings"
// registry key, with WinINet told of every change. (Linux has no such place
// shared by all programs; the program's own stand-in is in sysproxy.)
namespace platform {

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

#ifdef _WIN32
// The user's key in the registry.
std::unique_ptr<InternetSettings> registryInternetSettings();
#endif

}  // namespace platform
