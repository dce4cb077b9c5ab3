#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

// Checks and texts of loading wintun.dll, the adapter driver's library that
// lies beside the program.
namespace core::tun {

constexpr std::uint16_t kMachineX86 = 0x014C;
constexpr std::uint16_t kMachineArm = 0x01C4;
constexpr std::uint16_t kMachineX64 = 0x8664;
constexpr std::uint16_t kMachineArm64 = 0xAA64;

// The machine type in the header of a PE file (a DLL or a program), read
// from its first bytes; nothing when they are no PE header.
std::optional<std::uint16_t> peMachine(ByteView head);

// "x64", "ARM64", ...; other types by their number.
std::string machineName(std::uint16_t machine);

std::string missingLibraryText(std::string_view path);
std::string wrongMachineText(std::string_view path, std::uint16_t library, std::uint16_t program);
std::string missingExportText(std::string_view path, std::string_view function);

}  // namespace core::tun
