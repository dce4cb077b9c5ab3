#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The "veltovpn://" addresses a browser opens go to the desktop program of the
// current user. Windows: string values under HKEY_CURRENT_USER\Software\Classes;
// Linux: a desktop entry for the x-scheme-handler/veltovpn type. The texts are
// made here, apart from the system calls, so that every build tests them.
namespace platform {

struct ClassValue {
  std::string key;   // under HKEY_CURRENT_USER
  std::string name;  // empty for the key's default value
  std::string data;  // written as REG_SZ
};

// The values, the scheme's main key first: without it nothing else is written.
std::vector<ClassValue> schemeClassValues(const std::string& program);

// The desktop entry starting `program` with the address; nullopt for a path
// that a desktop entry cannot carry (line breaks and other control characters).
std::optional<std::string> schemeDesktopEntry(const std::string& program);

inline constexpr const char* kSchemeEntryName = "veltovpn-handler.desktop";

// The folder of desktop entries: $XDG_DATA_HOME/applications when that is an
// absolute path, else <home>/.local/share/applications; empty when neither is known.
std::filesystem::path schemeEntryFolder(const std::optional<std::string>& xdgDataHome,
                                        const std::optional<std::string>& home);

// Registers the scheme for `program` (a full path), quietly: whatever cannot be
// written stays missing.
void registerUrlScheme(const std::string& program);

}  // namespace platform
