#include "common/files.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/text.hpp"
#include "platform/net.hpp"

namespace files {
namespace {

// Enough tries that only a folder we cannot write to ends them.
constexpr int kTempNameTries = 16;

}  // namespace

std::optional<std::string> readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

std::optional<std::filesystem::path> tempNameFor(const std::filesystem::path& path) {
  unsigned char bytes[8];
  if (platform::fillRandom(bytes, sizeof bytes)) return std::nullopt;
  std::string suffix = "." + text::hex(bytes) + ".tmp";
  auto tmp = path;
  tmp += suffix;
  return tmp;
}

bool replaceWhole(const std::filesystem::path& path, std::string_view data, platform::FileAccess access) {
  for (int i = 0; i < kTempNameTries; ++i) {
    auto tmp = tempNameFor(path);
    if (!tmp) return false;
    switch (platform::writeNewFile(*tmp, data, access)) {
      case platform::NewFile::Exists: continue;
      case platform::NewFile::Failed: return false;
      case platform::NewFile::Written: {
        std::error_code ec;
        std::filesystem::rename(*tmp, path, ec);
        if (!ec) return true;
        std::filesystem::remove(*tmp, ec);
        return false;
      }
    }
  }
  return false;
}

}  // namespace files
