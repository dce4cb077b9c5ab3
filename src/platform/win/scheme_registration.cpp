#include "platform/scheme_registration.hpp"

#include <windows.h>

#include "platform/win/wide.hpp"

namespace platform {

void registerUrlScheme(const std::string& program) {
  if (program.empty()) return;
  bool mainKey = true;
  for (const auto& v : schemeClassValues(program)) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, win::widen(v.key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      // Without the scheme's own key nothing else means anything; a missing
      // sub-key costs only its value.
      if (mainKey) return;
      continue;
    }
    mainKey = false;
    std::wstring name = win::widen(v.name);
    std::wstring data = win::widen(v.data);
    RegSetValueExW(key, v.name.empty() ? nullptr : name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
}

}  // namespace platform
