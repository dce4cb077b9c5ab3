#include "platform/machine_identity.hpp"

#include <windows.h>

#include <iterator>
#include <string>

#include "platform/win/wide.hpp"

namespace platform {
namespace {

// An open registry key, closed on every way out.
class Key {
 public:
  // Read-only, and in the 64-bit view even from a 32-bit build, where the
  // firmware's names and the machine's id live.
  explicit Key(const wchar_t* path) {
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key_) != ERROR_SUCCESS)
      key_ = nullptr;
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }

  bool open() const { return key_ != nullptr; }

  // A text value; empty when it is missing or of another type.
  std::string text(const wchar_t* name) const {
    DWORD size = 0;
    if (RegGetValueW(key_, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
      return {};
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(key_, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) return {};
    // The size counts the terminating zero the call wrote.
    value.resize(wcsnlen(value.c_str(), size / sizeof(wchar_t)));
    return win::narrow(value);
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

FirmwareNames firmwareNames() {
  Key bios(L"HARDWARE\\DESCRIPTION\\System\\BIOS");
  if (!bios.open()) return {};
  return {bios.text(L"SystemManufacturer"), bios.text(L"SystemProductName")};
}

std::optional<WindowsVersionValues> windowsVersionValues() {
  Key version(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  if (!version.open()) return std::nullopt;
  return WindowsVersionValues{version.text(L"ProductName"), version.text(L"DisplayVersion"),
                              version.text(L"CurrentBuild")};
}

std::string machineGuid() {
  Key crypto(L"SOFTWARE\\Microsoft\\Cryptography");
  if (!crypto.open()) return {};
  return crypto.text(L"MachineGuid");
}

std::string hostName() {
  wchar_t name[256] = {};
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name, &size)) return {};
  return win::narrow(std::wstring_view(name, size));
}

}  // namespace platform
