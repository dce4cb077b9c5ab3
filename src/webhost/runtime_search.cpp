/*
 * Works out which browser libraries to try and where the browser's data goes, by string work
 * alone; registry values come in through a callback. runtimeCandidates walks the keys in order of
 * preference, and runtimeLibrary turns each folder found into a library path or rejects it. No
 * state is kept.
 */
#include "webhost/runtime_search.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace webhost {
namespace {

// The updater's application ids of the runtime's release channels, the
// stable one first: a machine with several takes the most finished.
constexpr std::array<const char*, 4> kChannels = {
    "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    "{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};

// The oldest runtime whose environment entry point and interfaces match
// what the host calls.
constexpr std::array<unsigned, 4> kOldest = {86, 0, 616, 0};

std::optional<std::array<unsigned, 4>> parseVersion(std::string_view text) {
  std::array<unsigned, 4> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
    // from_chars stops quietly at the first foreign character, so "616x" is caught only by
    // comparing the end.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    if ((i + 1 < parts.size()) != (dot != std::string_view::npos)) return std::nullopt;
    text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
  }
  return parts;
}

const char* archFolder(Arch arch) {
  switch (arch) {
    case Arch::X64: return "x64";
    case Arch::X86: return "x86";
    case Arch::Arm64: return "arm64";
  }
  return "";
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::vector<RuntimeKey> runtimeKeys() {
  std::vector<RuntimeKey> keys;
  for (const char* channel : kChannels) {
    const std::string path = std::string("SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\") + channel;
    for (Hive hive : {Hive::Machine, Hive::User})
      for (RegistryView view : {RegistryView::Bits32, RegistryView::Bits64}) keys.push_back({hive, view, path});
  }
  return keys;
}

std::optional<std::string> runtimeLibrary(std::string_view folder, Arch arch) {
  while (!folder.empty() && isSeparator(folder.back())) folder.remove_suffix(1);
  auto cut = std::find_if(folder.rbegin(), folder.rend(), isSeparator);
  const std::string_view last = folder.substr(static_cast<std::size_t>(folder.rend() - cut));
  auto version = parseVersion(last);
  if (!version || *version < kOldest) return std::nullopt;
  return std::string(folder) + "\\EBWebView\\" + archFolder(arch) + "\\EmbeddedBrowserWebView.dll";
}

std::vector<RuntimeChoice> runtimeCandidates(const std::optional<std::string>& loaderBeside,
                                             const std::function<std::optional<std::string>(const RuntimeKey&)>& read,
                                             Arch arch) {
  std::vector<RuntimeChoice> out;
  if (loaderBeside) out.push_back({RuntimeChoice::Kind::Loader, *loaderBeside});
  for (const RuntimeKey& key : runtimeKeys()) {
    auto folder = read(key);
    if (!folder) continue;
    auto library = runtimeLibrary(*folder, arch);
    if (!library) continue;
    // Two keys may name the same folder; the earlier one keeps its place. The match is exact,
    // including letter case.
    bool seen = std::any_of(out.begin(), out.end(), [&](const RuntimeChoice& c) { return c.library == *library; });
    if (!seen) out.push_back({RuntimeChoice::Kind::Runtime, *library});
  }
  return out;
}

std::string userDataFolder(std::string_view appData, std::string_view userProfile, std::string_view programName) {
  std::string_view base = !appData.empty() ? appData : userProfile;
  if (base.empty() || programName.empty()) return {};
  std::string folder(base);
  // back() is valid because base was found non-empty. "D:\data" gains a backslash, "D:\" does not.
  if (!isSeparator(folder.back())) folder += '\\';
  return folder + std::string(programName);
}

}  // namespace webhost
