#include "platform/system_lang.hpp"

#include <windows.h>

#include <vector>

#include "platform/win/wide.hpp"

namespace platform {
namespace {

using PreferredLanguages = BOOL(WINAPI*)(DWORD, PULONG, PZZWSTR, PULONG);
using DefaultLocaleName = int(WINAPI*)(LPWSTR, int);

struct Calls {
  PreferredLanguages preferred = nullptr;
  DefaultLocaleName localeName = nullptr;
};

// Looked up at first use: a Windows without one of them takes the next way.
const Calls& calls() {
  static const Calls found = [] {
    Calls c;
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return c;
    c.preferred = reinterpret_cast<PreferredLanguages>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetUserPreferredUILanguages")));
    c.localeName = reinterpret_cast<DefaultLocaleName>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetUserDefaultLocaleName")));
    return c;
  }();
  return found;
}

// The first non-empty name of the list the user prefers.
std::string preferredLanguage(PreferredLanguages preferred) {
  ULONG count = 0;
  ULONG size = 0;
  if (!preferred(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return {};
  std::vector<wchar_t> names(size);
  if (!preferred(MUI_LANGUAGE_NAME, &count, names.data(), &size)) return {};
  // Names follow one another, each ended by a zero; an empty one ends the list.
  for (std::size_t at = 0; at < names.size() && names[at] != L'\0';) {
    std::wstring_view name(names.data() + at);
    if (!name.empty()) return win::narrow(name);
    at += name.size() + 1;
  }
  return {};
}

}  // namespace

std::string systemLang() {
  const Calls& c = calls();
  if (c.preferred != nullptr) {
    auto lang = preferredLanguage(c.preferred);
    if (!lang.empty()) return lang;
  }
  if (c.localeName != nullptr) {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (c.localeName(name, LOCALE_NAME_MAX_LENGTH) > 0) return win::narrow(name);
  }
  return {};
}

}  // namespace platform
