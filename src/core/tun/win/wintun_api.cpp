/*
 * Loads the Wintun library, checks which machine it is built for and resolves its exports into a
 * table held by a shared owner. When the system refuses the file, its header is read from disk to
 * give a more exact error; after a successful load the header is read from memory. Each failure
 * after loading frees the module before returning.
 */
#include "core/tun/win/wintun_api.hpp"

#include <vector>

#include "core/tun/wintun_library.hpp"
#include "platform/win/wide.hpp"

namespace core::tun::win {

namespace {

#if defined(__aarch64__) || defined(_M_ARM64)
constexpr std::uint16_t kProgramMachine = kMachineArm64;
#else
constexpr std::uint16_t kProgramMachine = kMachineX64;
#endif

// Enough for the DOS stub and the PE header of any DLL a linker makes.
constexpr DWORD kHeadBytes = 4096;

// The result keeps its trailing separator, so a file name can be appended directly:
// C:\app\core.exe gives C:\app\. It is empty when the path cannot be obtained.
std::wstring programFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A path that does not fit is cut and the returned length equals the buffer size, so only a
    // smaller value is a whole path. Otherwise the buffer doubles, from 260 to 520 and so on.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// The file's first bytes; empty when it cannot be read, and `missing` set
// when there is no such file.
std::vector<std::uint8_t> fileHead(const std::wstring& path, bool& missing) {
  platform::win::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD code = GetLastError();
    missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return {};
  }
  std::vector<std::uint8_t> head(kHeadBytes);
  DWORD got = 0;
  if (!ReadFile(file.get(), head.data(), kHeadBytes, &got, nullptr)) got = 0;
  // Trimmed to what was read, so a short file does not end in zeros that look like header bytes. A
  // failed read gives an empty result.
  head.resize(got);
  return head;
}

// Keeps only the first absent name, so the caller can resolve the whole list and check once at the
// end.
template <class F>
bool resolve(HMODULE module, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  if (slot == nullptr && missing.empty()) missing = name;
  return slot != nullptr;
}

}  // namespace

base::Result<std::shared_ptr<WintunLibrary>> loadWintun(std::wstring_view fileName) {
  // This path serves the messages and the look at the file on disk. The load itself goes by the
  // bare name and may find the library in the system folder.
  const std::wstring path = programFolder() + std::wstring(fileName);
  const std::string shown = platform::win::narrow(path);
  HMODULE module = LoadLibraryExW(std::wstring(fileName).c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    // Saved at once, because the file calls in fileHead overwrite the last error.
    const DWORD code = GetLastError();
    bool missing = false;
    const auto head = fileHead(path, missing);
    if (missing || code == ERROR_MOD_NOT_FOUND) return base::Error(missingLibraryText(shown));
    // The system refuses a library of another machine before we could look
    // at it; its file tells which one it is.
    if (auto machine = peMachine(head); machine && *machine != kProgramMachine)
      return base::Error(wrongMachineText(shown, *machine, kProgramMachine));
    // Reached when the header is unreadable or the machine is the right one, so only the system's
    // code can explain the failure.
    return platform::win::codeError("файл " + shown + " не загружен", code);
  }
  // A loaded module's headers are mapped at its base address.
  const auto* base = reinterpret_cast<const std::uint8_t*>(module);
  // Mapped headers take up at least one 4096-byte page, so this view stays within the module. An
  // unrecognised header is refused too and reported as machine 0.
  if (auto machine = peMachine(ByteView(base, kHeadBytes)); !machine || *machine != kProgramMachine) {
    FreeLibrary(module);
    return base::Error(wrongMachineText(shown, machine.value_or(0), kProgramMachine));
  }
  WintunApi api{};
  std::string absent;
  resolve(module, "WintunCreateAdapter", api.createAdapter, absent);
  resolve(module, "WintunOpenAdapter", api.openAdapter, absent);
  resolve(module, "WintunCloseAdapter", api.closeAdapter, absent);
  resolve(module, "WintunDeleteDriver", api.deleteDriver, absent);
  resolve(module, "WintunGetAdapterLUID", api.getAdapterLuid, absent);
  resolve(module, "WintunGetRunningDriverVersion", api.getRunningDriverVersion, absent);
  resolve(module, "WintunSetLogger", api.setLogger, absent);
  resolve(module, "WintunStartSession", api.startSession, absent);
  resolve(module, "WintunEndSession", api.endSession, absent);
  resolve(module, "WintunGetReadWaitEvent", api.getReadWaitEvent, absent);
  resolve(module, "WintunReceivePacket", api.receivePacket, absent);
  resolve(module, "WintunReleaseReceivePacket", api.releaseReceivePacket, absent);
  resolve(module, "WintunAllocateSendPacket", api.allocateSendPacket, absent);
  resolve(module, "WintunSendPacket", api.sendPacket, absent);
  // One absent export refuses the whole library, so users of the table need no null checks.
  if (!absent.empty()) {
    FreeLibrary(module);
    return base::Error(missingExportText(shown, absent));
  }
  // From here the module belongs to WintunLibrary, whose destructor frees it.
  return std::make_shared<WintunLibrary>(module, api);
}

}  // namespace core::tun::win
