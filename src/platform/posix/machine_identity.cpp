#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

#include "base/text.hpp"
#include "platform/posix/machine_files.hpp"

namespace platform {
namespace posix {
namespace {

// These files hold one short line; reading stops well before anything a
// strange file system could offer in its place.
constexpr std::streamsize kMaxRead = 4096;

std::string firstLine(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string data(kMaxRead, '\0');
  in.read(data.data(), kMaxRead);
  data.resize(static_cast<std::size_t>(in.gcount()));
  data = data.substr(0, data.find('\n'));
  return std::string(text::trimSpace(data));
}

}  // namespace

FirmwareNames firmwareNamesIn(const std::filesystem::path& dmiFolder) {
  return {firstLine(dmiFolder / "sys_vendor"), firstLine(dmiFolder / "product_name")};
}

std::string machineGuidIn(const std::filesystem::path& machineIdFile) { return firstLine(machineIdFile); }

}  // namespace posix

FirmwareNames firmwareNames() { return posix::firmwareNamesIn(posix::kDmiFolder); }

std::string machineGuid() { return posix::machineGuidIn(posix::kMachineIdFile); }

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace platform
