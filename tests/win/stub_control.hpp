#pragma once

#include <windows.h>

#include <string>

// The controls of our stand-in wintun.dll, through which a test plays the
// system's side of the adapter.
namespace core::tun::win::test {

// The stand-in library's own controls, from the copy this process loaded.
struct Stub {
  Stub() {
    // The same module the adapter loads; held for the whole run, so that the
    // stand-in's record carries over from one test to the next.
    HMODULE m = LoadLibraryExW(L"wintun.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    inject = reinterpret_cast<decltype(inject)>(reinterpret_cast<void (*)()>(GetProcAddress(m, "StubInject")));
    take = reinterpret_cast<decltype(take)>(reinterpret_cast<void (*)()>(GetProcAddress(m, "StubTake")));
    setFull = reinterpret_cast<decltype(setFull)>(reinterpret_cast<void (*)()>(GetProcAddress(m, "StubSetSendFull")));
    callsOf = reinterpret_cast<decltype(callsOf)>(reinterpret_cast<void (*)()>(GetProcAddress(m, "StubCalls")));
  }
  std::string calls() const {
    char text[4096];
    return std::string(text, callsOf(text, sizeof text));
  }
  BOOL (*inject)(const BYTE*, DWORD) = nullptr;
  int (*take)(BYTE*, DWORD) = nullptr;
  void (*setFull)(BOOL) = nullptr;
  DWORD (*callsOf)(char*, DWORD) = nullptr;
};

}  // namespace core::tun::win::test
