#include "platform/channel_access.hpp"

#include <cstdio>

namespace platform {
namespace {
// Access-mask bits as Windows defines them for files and pipes.
constexpr std::uint32_t kFileReadData = 0x0001;
constexpr std::uint32_t kFileWriteData = 0x0002;
constexpr std::uint32_t kFileReadEa = 0x0008;
constexpr std::uint32_t kFileWriteEa = 0x0010;
constexpr std::uint32_t kFileReadAttributes = 0x0080;
constexpr std::uint32_t kFileWriteAttributes = 0x0100;
constexpr std::uint32_t kReadControl = 0x00020000;
constexpr std::uint32_t kSynchronize = 0x00100000;
}  // namespace

std::uint32_t interactiveUserPipeRights() {
  return kFileReadData | kFileWriteData | kFileReadEa | kFileWriteEa | kFileReadAttributes |
         kFileWriteAttributes | kReadControl | kSynchronize;
}

std::string pipeSecurityDescriptor() {
  char mask[16];
  std::snprintf(mask, sizeof mask, "0x%x", static_cast<unsigned>(interactiveUserPipeRights()));
  return std::string("D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;") + mask + ";;;IU)";
}

bool unixPeerAllowed(std::uint32_t uid) { return uid == 0 || (uid >= 1000 && uid < 60000); }

}  // namespace platform
