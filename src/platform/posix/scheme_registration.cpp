#include "platform/scheme_registration.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/text.hpp"
#include "platform/net.hpp"
#include "platform/system.hpp"
#include "platform/user_files.hpp"

namespace platform {
namespace {

std::optional<std::string> homeFolder() {
  auto home = getEnv("HOME");
  if (home && !home->empty()) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr || pw.pw_dir == nullptr)
    return std::nullopt;
  return std::string(pw.pw_dir);
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

void registerUrlScheme(const std::string& program) {
  auto entry = schemeDesktopEntry(program);
  auto folder = schemeEntryFolder(getEnv("XDG_DATA_HOME"), homeFolder());
  if (!entry || folder.empty()) return;
  auto path = folder / kSchemeEntryName;
  // Rewritten at every start so that it follows the program when it moves;
  // an entry that already says the same is left as it is.
  if (readSmallFile(path) == entry) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return;
  std::array<unsigned char, 8> random{};
  if (fillRandom(random.data(), random.size())) return;
  auto tmp = folder / (".veltovpn-handler." + text::hex(random) + ".tmp");
  if (writeNewUserFile(tmp, *entry)) return;
  if (replaceFile(tmp, path)) std::filesystem::remove(tmp, ec);
}

}  // namespace platform
