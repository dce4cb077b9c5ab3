/*
 * Builds the table of networking functions by looking them up by name at run time, together with
 * the netsh runner and the Windows build number. A name the system lacks leaves a null slot, which
 * callers test and report through missingFunction. The table is filled on first use and shared
 * unchanged afterwards.
 */
#include "core/tun/win/network_calls.hpp"

#include "platform/process.hpp"

namespace core::tun::win {

namespace {

// A module that failed to load gives null slots like a missing name does. The cast through a plain
// function pointer keeps compilers from warning about mismatched function types.
template <class F>
void find(HMODULE module, const char* name, F& slot) {
  slot = module == nullptr ? nullptr : reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// GetVersionEx reports what the program's manifest claims; ntdll tells the
// build that really runs.
std::uint32_t runningBuild() {
  using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
  RtlGetVersionCall get = nullptr;
  find(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion", get);
  OSVERSIONINFOW info{};
  // The call requires the structure's size to be filled in beforehand.
  info.dwOSVersionInfoSize = sizeof info;
  // An unknown build is reported as 0, lower than any real one.
  if (get == nullptr || get(&info) != 0) return 0;
  return info.dwBuildNumber;
}

// Fails in three ways: the tool is not found, it does not start, or it ends with a code other than
// 0. In the last case the error carries netsh's own output.
base::MaybeError runNetsh(const std::vector<std::string>& args) {
  auto path = platform::systemToolPath("netsh.exe");
  if (!path) return path.error();
  auto result = platform::runProcess(*path, args);
  if (!result) return result.error().wrap("netsh не запущен");
  if (result->exitCode != 0)
    return base::Error("netsh завершился с кодом " + std::to_string(result->exitCode) + ": " +
                       platform::consoleText(result->output));
  return std::nullopt;
}

}  // namespace

const NetworkCalls& systemNetworkCalls() {
  // C++ runs this initialiser once even when several threads arrive together. The library is never
  // freed, so the pointers stay valid until the process ends.
  static const NetworkCalls calls = [] {
    NetworkCalls c;
    // Only the system folder is searched, so a file of the same name beside the program is not
    // picked up.
    HMODULE m = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    find(m, "InitializeUnicastIpAddressEntry", c.initializeUnicastIpAddressEntry);
    find(m, "CreateUnicastIpAddressEntry", c.createUnicastIpAddressEntry);
    find(m, "DeleteUnicastIpAddressEntry", c.deleteUnicastIpAddressEntry);
    find(m, "InitializeIpForwardEntry", c.initializeIpForwardEntry);
    find(m, "CreateIpForwardEntry2", c.createIpForwardEntry2);
    find(m, "DeleteIpForwardEntry2", c.deleteIpForwardEntry2);
    find(m, "InitializeIpInterfaceEntry", c.initializeIpInterfaceEntry);
    find(m, "GetIpInterfaceEntry", c.getIpInterfaceEntry);
    find(m, "SetIpInterfaceEntry", c.setIpInterfaceEntry);
    find(m, "ConvertInterfaceLuidToGuid", c.convertInterfaceLuidToGuid);
    find(m, "ConvertInterfaceLuidToIndex", c.convertInterfaceLuidToIndex);
    find(m, "GetBestInterfaceEx", c.getBestInterfaceEx);
    find(m, "GetIpForwardTable2", c.getIpForwardTable2);
    find(m, "FreeMibTable", c.freeMibTable);
    find(m, "SetInterfaceDnsSettings", c.setInterfaceDnsSettings);
    c.netsh = runNetsh;
    c.windowsBuild = runningBuild();
    return c;
  }();
  return calls;
}

base::Error missingFunction(const char* name) { return base::Error(std::string("в этой системе нет функции ") + name); }

}  // namespace core::tun::win
