#pragma once

#include <winsock2.h>

#include <ifdef.h>
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

// wintun.dll, the adapter driver's library, loaded at run time from the
// program's folder: it is not part of the build.
namespace core::tun::win {

using WintunAdapter = void*;
using WintunSession = void*;
using WintunLogger = VOID(WINAPI*)(int level, DWORD64 timestamp, LPCWSTR message);

struct WintunApi {
  WintunAdapter(WINAPI* createAdapter)(LPCWSTR name, LPCWSTR tunnelType, const GUID* requested);
  WintunAdapter(WINAPI* openAdapter)(LPCWSTR name);
  VOID(WINAPI* closeAdapter)(WintunAdapter adapter);
  BOOL(WINAPI* deleteDriver)();
  VOID(WINAPI* getAdapterLuid)(WintunAdapter adapter, NET_LUID* luid);
  DWORD(WINAPI* getRunningDriverVersion)();
  VOID(WINAPI* setLogger)(WintunLogger logger);
  WintunSession(WINAPI* startSession)(WintunAdapter adapter, DWORD capacity);
  VOID(WINAPI* endSession)(WintunSession session);
  HANDLE(WINAPI* getReadWaitEvent)(WintunSession session);
  BYTE*(WINAPI* receivePacket)(WintunSession session, DWORD* size);
  VOID(WINAPI* releaseReceivePacket)(WintunSession session, const BYTE* packet);
  BYTE*(WINAPI* allocateSendPacket)(WintunSession session, DWORD size);
  VOID(WINAPI* sendPacket)(WintunSession session, const BYTE* packet);
};

// The loaded library; unloaded when the last owner lets go.
class WintunLibrary {
 public:
  WintunLibrary(HMODULE module, const WintunApi& api) : module_(module), api_(api) {}
  WintunLibrary(const WintunLibrary&) = delete;
  WintunLibrary& operator=(const WintunLibrary&) = delete;
  ~WintunLibrary() { FreeLibrary(module_); }

  const WintunApi& api() const { return api_; }

 private:
  HMODULE module_;
  WintunApi api_;
};

// Loads `fileName` from the program's folder (or the system folder), checks
// that it is built for this program's machine and has every function. The
// errors name the file with its full path.
base::Result<std::shared_ptr<WintunLibrary>> loadWintun(std::wstring_view fileName);

}  // namespace core::tun::win
