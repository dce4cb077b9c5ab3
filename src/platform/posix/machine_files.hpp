#pragma once

#include <filesystem>

#include "platform/machine_identity.hpp"

// Linux keeps the firmware's names and the machine id in files; tests point
// the readers at fixture files instead.
namespace platform::posix {

inline const std::filesystem::path kDmiFolder = "/sys/class/dmi/id";
inline const std::filesystem::path kMachineIdFile = "/etc/machine-id";

// sys_vendor and product_name of the DMI folder.
FirmwareNames firmwareNamesIn(const std::filesystem::path& dmiFolder);

// The id file's first line without surrounding white space.
std::string machineGuidIn(const std::filesystem::path& machineIdFile);

}  // namespace platform::posix
