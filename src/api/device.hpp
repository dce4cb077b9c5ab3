#pragma once

#include <string>
#include <string_view>

#include "platform/machine_identity.hpp"

// How this computer introduces itself to the backend.
namespace api {

// The firmware's text trimmed, or empty when it is a placeholder the maker
// left unfilled ("To be filled by O.E.M.", "System Product Name", ...).
std::string firmwareText(std::string_view raw);

// A short model name from the firmware's names: "Lenovo ThinkPad X13s" (the
// maker's first word only when the product does not start with it already),
// or whichever of the two is known; empty when neither is.
std::string machineModel(const platform::FirmwareNames& names);

// The model, else the host name, else "Windows arm64".
std::string deviceModelFrom(std::string_view machineModel, std::string_view hostName);

// 64 lowercase hex digits of SHA-256 over "dorlux:" and the id text exactly as
// stored; empty for an empty id, so that no install id is sent at all.
std::string installIdFrom(std::string_view machineGuid);

// The same, from this computer; each read once per process, the first caller
// reading while any others wait for it.
std::string deviceModel();
std::string installId();

}  // namespace api
