#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the browser runtime that shows the page is looked for, decided apart
// from the registry and file reads that feed it (those live in win/).
//
// A WebView2Loader.dll shipped beside the program wins; otherwise the
// installed Evergreen runtime, which its updater records per machine and per
// user, in either registry view, under one key per release channel.
namespace webhost {

enum class Hive { Machine, User };
enum class RegistryView { Bits32, Bits64 };

struct RuntimeKey {
  Hive hive;
  RegistryView view;
  std::string path;  // below the hive, with backslashes
};

// Every key to read the "EBWebView" value from, in the order they count:
// stable, beta, dev, canary; within a channel per machine before per user,
// the 32-bit view (where the updater writes) before the 64-bit one.
std::vector<RuntimeKey> runtimeKeys();

inline constexpr const char* kRuntimeValue = "EBWebView";

enum class Arch { X64, X86, Arm64 };

// The runtime's library inside the folder a key names, for this
// architecture; nullopt when the folder's last part is not a version or names
// one older than the oldest runtime the host's calls exist in.
std::optional<std::string> runtimeLibrary(std::string_view folder, Arch arch);

struct RuntimeChoice {
  enum class Kind { Loader, Runtime };
  Kind kind;
  std::string library;  // full path
};

// What to try loading, best first: the loader beside the program when it is
// there, then each distinct installed runtime library. `read` answers a
// key's value, or nullopt when the key or the value is missing.
std::vector<RuntimeChoice> runtimeCandidates(const std::optional<std::string>& loaderBeside,
                                             const std::function<std::optional<std::string>(const RuntimeKey&)>& read,
                                             Arch arch);

// The browser's user data folder: the program file's name under the user's
// roaming application data ("AppData"), else under the user's profile folder;
// empty (the runtime's own choice) when neither is known.
std::string userDataFolder(std::string_view appData, std::string_view userProfile, std::string_view programName);

}  // namespace webhost
