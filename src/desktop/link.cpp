#include "desktop/link.hpp"

#include <array>
#include <fstream>

#include "base/text.hpp"
#include "platform/net.hpp"
#include "platform/system.hpp"
#include "platform/user_files.hpp"
#include "store/profile.hpp"

namespace desktop {
namespace {

constexpr const char* kFile = "pending.link";
// A link is a few dozen bytes; a file far beyond that is no link of ours.
constexpr std::size_t kMaxLink = 64 * 1024;

std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string normalizeLink(std::string_view text, std::string_view siteOrigin) {
  auto link = text::trimSpace(text);
  if (!text::equalsIgnoreCase(link.substr(0, kLinkScheme.size()), kLinkScheme)) return std::string(link);
  auto rest = trimSlashes(link.substr(kLinkScheme.size()));
  if (rest.starts_with("join/")) rest.remove_prefix(5);
  if (rest.empty()) return {};
  while (siteOrigin.ends_with('/')) siteOrigin.remove_suffix(1);
  std::string address(siteOrigin);
  address += "/join/";
  address += rest;
  return address;
}

std::filesystem::path linkFolderFrom(const std::optional<std::string>& appData,
                                     const std::optional<std::string>& userProfile,
                                     const std::optional<std::string>& settingsRoot) {
  auto dir = store::dirFrom(appData, userProfile);
  if (dir.empty()) dir = store::dirFrom(settingsRoot, std::nullopt);
  if (dir.empty()) dir = "VeltoVPN";
  return dir;
}

std::filesystem::path linkPath() {
  auto appData = platform::getEnv("APPDATA");
  auto userProfile = platform::getEnv("USERPROFILE");
  std::optional<std::string> settingsRoot;
  if ((!appData || appData->empty()) && (!userProfile || userProfile->empty())) {
    auto root = platform::defaultUserConfigRoot();
    if (root) settingsRoot = *root;
  }
  return linkFolderFrom(appData, userProfile, settingsRoot) / kFile;
}

void putLink(std::string_view text, std::string_view siteOrigin) {
  auto path = linkPath();
  if (platform::makeUserFolder(path.parent_path())) return;
  std::array<unsigned char, 8> random{};
  if (platform::fillRandom(random.data(), random.size())) return;
  // Written whole beside the file and renamed over it: the first copy never
  // reads half a link.
  auto tmp = path.parent_path() / text::pathFromUtf8(".pending.link." + text::hex(random) + ".tmp");
  if (platform::writeNewUserFile(tmp, normalizeLink(text, siteOrigin))) return;
  if (platform::replaceFile(tmp, path)) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
  }
}

std::string takeLink() {
  auto path = linkPath();
  // Moved aside before reading, so that a link another copy saves meanwhile
  // lands in a new file and waits for the next take instead of being deleted
  // unread.
  auto taken = path;
  taken += ".taken";
  if (platform::replaceFile(path, taken)) return {};
  std::string content;
  {
    std::ifstream in(taken, std::ios::binary);
    std::array<char, 4096> buf{};
    while (in && content.size() <= kMaxLink) {
      in.read(buf.data(), buf.size());
      content.append(buf.data(), static_cast<std::size_t>(in.gcount()));
    }
  }
  std::error_code ec;
  std::filesystem::remove(taken, ec);
  if (content.size() > kMaxLink) return {};
  return std::string(text::trimSpace(content));
}

}  // namespace desktop
