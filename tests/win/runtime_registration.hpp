#pragma once

#include <windows.h>

#include <string>

// The browser runtime's registry value as its updater records it (per user,
// 32-bit view), pointing at a runtime folder of the tests' own: set for one
// test and removed afterwards, together with the key when the test made it.
namespace testing_support {

inline constexpr const wchar_t* kStableRuntimeKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

class Registration {
 public:
  explicit Registration(const std::wstring& folder) {
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kStableRuntimeKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                        &key_, &disposition) != ERROR_SUCCESS)
      return;
    created_ = disposition == REG_CREATED_NEW_KEY;
    RegSetValueExW(key_, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  }
  ~Registration() { clear(); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  void clear() {
    if (key_ == nullptr) return;
    RegDeleteValueW(key_, L"EBWebView");
    RegCloseKey(key_);
    key_ = nullptr;
    if (created_) RegDeleteKeyExW(HKEY_CURRENT_USER, kStableRuntimeKey, KEY_WOW64_32KEY, 0);
  }

 private:
  HKEY key_ = nullptr;
  bool created_ = false;
};

}  // namespace testing_support
