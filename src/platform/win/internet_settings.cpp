#include "platform/internet_settings.hpp"

#include <windows.h>

#include <cwchar>
#include <mutex>

#include "platform/win/wide.hpp"

namespace platform {
namespace {

constexpr const wchar_t* kKeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr DWORD kSettingsChanged = 39;  // INTERNET_OPTION_SETTINGS_CHANGED
constexpr DWORD kRefresh = 37;          // INTERNET_OPTION_REFRESH

using SetOption = BOOL(WINAPI*)(void* handle, DWORD option, void* buffer, DWORD length);

class RegistryKey final : public InternetSettingsKey {
 public:
  explicit RegistryKey(HKEY key) : key_(key) {}
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() override { RegCloseKey(key_); }

  std::uint32_t readNumber(const std::string& name) override {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(key_, nullptr, win::widen(name).c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
      return 0;
    return value;
  }

  std::string readText(const std::string& name) override {
    auto wname = win::widen(name);
    DWORD size = 0;
    if (RegGetValueW(key_, nullptr, wname.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
        size == 0)
      return {};
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key_, nullptr, wname.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
      return {};
    // The size counts the terminating zero the call wrote.
    value.resize(wcsnlen(value.c_str(), size / sizeof(wchar_t)));
    return win::narrow(value);
  }

  base::MaybeError writeNumber(const std::string& name, std::uint32_t value) override {
    DWORD v = value;
    LSTATUS rc =
        RegSetValueExW(key_, win::widen(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
    if (rc != ERROR_SUCCESS) return win::codeError("значение " + name + " не записано", static_cast<DWORD>(rc));
    return std::nullopt;
  }

  base::MaybeError writeText(const std::string& name, const std::string& value) override {
    auto wvalue = win::widen(value);
    auto bytes = static_cast<DWORD>((wvalue.size() + 1) * sizeof(wchar_t));
    LSTATUS rc =
        RegSetValueExW(key_, win::widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wvalue.c_str()), bytes);
    if (rc != ERROR_SUCCESS) return win::codeError("значение " + name + " не записано", static_cast<DWORD>(rc));
    return std::nullopt;
  }

  base::MaybeError remove(const std::string& name) override {
    LSTATUS rc = RegDeleteValueW(key_, win::widen(name).c_str());
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    return win::codeError("значение " + name + " не удалено", static_cast<DWORD>(rc));
  }

 private:
  HKEY key_;
};

// WinINet is bound on first use, from the system folder only.
SetOption setOption() {
  static SetOption fn = [] {
    HMODULE lib = LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (lib == nullptr) return SetOption(nullptr);
    return reinterpret_cast<SetOption>(reinterpret_cast<void*>(GetProcAddress(lib, "InternetSetOptionW")));
  }();
  return fn;
}

class RegistrySettings final : public InternetSettings {
 public:
  base::Result<std::unique_ptr<InternetSettingsKey>> open() override {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS) return win::codeError("ключ параметров Интернета не открыт", static_cast<DWORD>(rc));
    return std::unique_ptr<InternetSettingsKey>(new RegistryKey(key));
  }

  void refresh() override {
    auto fn = setOption();
    if (fn == nullptr) return;
    fn(nullptr, kSettingsChanged, nullptr, 0);
    fn(nullptr, kRefresh, nullptr, 0);
  }
};

}  // namespace

std::unique_ptr<InternetSettings> registryInternetSettings() {
  return std::make_unique<RegistrySettings>();
}

}  // namespace platform
