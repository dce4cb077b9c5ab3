#include "platform/autostart_entry.hpp"

#include <windows.h>

#include "platform/win/wide.hpp"

namespace platform {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValue = L"VeltoVPN";

// The Run key, closed on every way out.
class RunKey {
 public:
  RunKey() {
    rc_ = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_, nullptr);
    if (rc_ != ERROR_SUCCESS) key_ = nullptr;
  }
  RunKey(const RunKey&) = delete;
  RunKey& operator=(const RunKey&) = delete;
  ~RunKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }

  base::MaybeError error() const {
    if (key_ != nullptr) return std::nullopt;
    return win::codeError("ключ автозапуска не открыт", static_cast<DWORD>(rc_));
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
  LSTATUS rc_ = ERROR_SUCCESS;
};

}  // namespace

base::MaybeError writeLoginEntry(const std::string& text) {
  RunKey key;
  if (auto err = key.error()) return err;
  auto value = win::widen(text);
  auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  LSTATUS rc = RegSetValueExW(key.get(), kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
  if (rc != ERROR_SUCCESS) return win::codeError("автозапуск не записан", static_cast<DWORD>(rc));
  return std::nullopt;
}

base::MaybeError removeLoginEntry() {
  RunKey key;
  if (auto err = key.error()) return err;
  LSTATUS rc = RegDeleteValueW(key.get(), kValue);
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
  return win::codeError("автозапуск не удалён", static_cast<DWORD>(rc));
}

}  // namespace platform
