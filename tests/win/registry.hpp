#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "platform/win/wide.hpp"

// The registry read with the system's calls directly, apart from the
// backends under test, for the tests to look at what those wrote.
namespace win_test {

// The text of a REG_SZ value; nullopt when the key or the value is missing
// or the value is of another type.
inline std::optional<std::string> readText(HKEY root, const std::string& key, const std::string& name) {
  auto wkey = platform::win::widen(key);
  auto wname = platform::win::widen(name);
  const wchar_t* valueName = name.empty() ? nullptr : wname.c_str();
  DWORD size = 0;
  if (RegGetValueW(root, wkey.c_str(), valueName, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(root, wkey.c_str(), valueName, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return platform::win::narrow(value);
}

inline std::optional<DWORD> readNumber(HKEY root, const std::string& key, const std::string& name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(root, platform::win::widen(key).c_str(), platform::win::widen(name).c_str(), RRF_RT_REG_DWORD,
                   nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

inline void writeText(HKEY root, const std::string& key, const std::string& name, const std::string& data) {
  auto w = platform::win::widen(data);
  RegSetKeyValueW(root, platform::win::widen(key).c_str(), platform::win::widen(name).c_str(), REG_SZ, w.c_str(),
                  static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
}

inline void writeNumber(HKEY root, const std::string& key, const std::string& name, DWORD value) {
  RegSetKeyValueW(root, platform::win::widen(key).c_str(), platform::win::widen(name).c_str(), REG_DWORD, &value,
                  sizeof value);
}

inline void removeValue(HKEY root, const std::string& key, const std::string& name) {
  RegDeleteKeyValueW(root, platform::win::widen(key).c_str(), platform::win::widen(name).c_str());
}

}  // namespace win_test
