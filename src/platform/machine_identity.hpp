#pragma once

#include <optional>
#include <string>

// What the computer says about itself, for the backend to tell a user's
// devices apart. Every reader is silent: what cannot be read is empty.
namespace platform {

// The maker and model as the firmware reports them, untouched (placeholder
// texts included); both empty when the firmware's table cannot be read.
struct FirmwareNames {
  std::string manufacturer;
  std::string product;
};
FirmwareNames firmwareNames();

// The installation's own id text exactly as the system stores it (Windows'
// MachineGuid; Linux's machine id); empty when there is none.
std::string machineGuid();

// The computer's host name; empty when it cannot be read.
std::string hostName();

#ifdef _WIN32
// The values "ProductName", "DisplayVersion" and "CurrentBuild" of the
// system's version key (a missing one empty); nullopt when the key cannot be
// opened. Linux describes itself in /etc/os-release instead.
struct WindowsVersionValues {
  std::string productName;
  std::string displayVersion;
  std::string currentBuild;
};
std::optional<WindowsVersionValues> windowsVersionValues();
#endif

}  // namespace platform
