/*
 * Finds a WebView2 library on this machine, loads it and wraps it with its entry point in a
 * Runtime. loadRuntime gives runtimeCandidates the loader found beside the program, a registry
 * reader and the process architecture, then tries the choices in order until one works. From then
 * on the Runtime owns the module: createEnvironment calls through whichever entry pointer was set,
 * and the destructor decides whether the library can be unloaded.
 */
#include "webhost/win/runtime_loader.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/win/wide.hpp"
#include "webhost/runtime_search.hpp"

namespace webhost::win {
namespace {

using platform::win::narrow;
using platform::win::widen;

// Fixed at compile time: it is the architecture of this build, not of the machine, because a
// process can load only libraries that match itself.
Arch processArch() {
#if defined(__aarch64__) || defined(_M_ARM64)
  return Arch::Arm64;
#elif defined(__x86_64__) || defined(_M_X64)
  return Arch::X64;
#else
  return Arch::X86;
#endif
}

std::optional<std::string> readRuntimeKey(const RuntimeKey& key) {
  const HKEY root = key.hive == Hive::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  // The view is named explicitly; without a flag, Windows would pick one by the bitness of this
  // program.
  const REGSAM view = key.view == RegistryView::Bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, widen(key.path).c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS)
    return std::nullopt;
  std::optional<std::string> out;
  const std::wstring name = widen(kRuntimeValue);
  DWORD type = 0;
  DWORD bytes = 0;
  // The first query asks only for type and size. Fewer than two bytes cannot hold one wide
  // character.
  if (RegQueryValueExW(opened, name.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ &&
      bytes >= sizeof(wchar_t)) {
    // Sizes are in bytes: "1.2" stored with its zero is 8 bytes, so 4 characters, and 3 remain
    // once the zero is dropped.
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegQueryValueExW(opened, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) ==
        ERROR_SUCCESS) {
      // The stored text may or may not carry its terminating zero.
      value.resize(std::min<std::size_t>(value.size(), bytes / sizeof(wchar_t)));
      while (!value.empty() && value.back() == L'\0') value.pop_back();
      if (!value.empty()) out = narrow(value);
    }
  }
  RegCloseKey(opened);
  return out;
}

std::wstring programPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the path was cut off, so only a smaller one is
    // accepted.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    // The buffer doubles from 260 up to 33280, the first size past the limit; if that is still too
    // small, the path counts as unknown.
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

std::optional<std::string> loaderBeside() {
  std::wstring path = programPath();
  auto slash = path.find_last_of(L"\\/");
  // Also taken when programPath failed and returned empty text.
  if (slash == std::wstring::npos) return std::nullopt;
  path.resize(slash + 1);
  path += L"WebView2Loader.dll";
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  return narrow(path);
}

}  // namespace

// The source is left with a null module, so its destructor does nothing and the library is
// released once.
Runtime::Runtime(Runtime&& o) noexcept
    : module_(std::exchange(o.module_, nullptr)),
      library_(std::move(o.library_)),
      internal_(o.internal_),
      withOptions_(o.withOptions_) {}

Runtime::~Runtime() {
  if (module_ == nullptr) return;
  using CanUnload = HRESULT(STDMETHODCALLTYPE*)();
  auto canUnload = reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
  // If the export is missing or answers anything but S_OK, the library stays loaded, since live
  // objects may still run its code.
  if (canUnload != nullptr && canUnload() == S_OK) FreeLibrary(module_);
}

HRESULT Runtime::createEnvironment(const std::wstring& userDataFolder,
                                   wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
  const wchar_t* folder = userDataFolder.empty() ? nullptr : userDataFolder.c_str();
  // loadRuntime sets exactly one of the two pointers, so a null internal_ means withOptions_ is
  // usable.
  if (internal_ != nullptr) return internal_(true, 0, folder, nullptr, handler);
  return withOptions_(nullptr, folder, nullptr, handler);
}

base::Result<Runtime> loadRuntime() {
  auto candidates = runtimeCandidates(loaderBeside(), readRuntimeKey, processArch());
  if (candidates.empty())
    return base::Error("нет ни WebView2Loader.dll рядом с программой, ни установленной среды WebView2");
  // Holds only the latest failure; a later candidate's reason replaces an earlier one.
  std::string failure;
  for (const RuntimeChoice& choice : candidates) {
    // The full path, and its own folder first for what the library needs.
    HMODULE module = LoadLibraryExW(widen(choice.library).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
      failure = platform::win::lastError(choice.library).text();
      continue;
    }
    const bool loader = choice.kind == RuntimeChoice::Kind::Loader;
    // The kind of library decides which export to ask for, and below which pointer type it is cast
    // to; the two signatures differ, so they must stay paired.
    void* entry = reinterpret_cast<void*>(
        GetProcAddress(module, loader ? wv2::kCreateWithOptionsName : wv2::kCreateInternalName));
    if (entry == nullptr) {
      failure = choice.library + ": нет точки входа";
      FreeLibrary(module);
      continue;
    }
    if (loader) return Runtime(module, choice.library, nullptr, reinterpret_cast<wv2::CreateWithOptions>(entry));
    return Runtime(module, choice.library, reinterpret_cast<wv2::CreateInternal>(entry), nullptr);
  }
  return base::Error("среда WebView2 не загрузилась: " + failure);
}

}  // namespace webhost::win
