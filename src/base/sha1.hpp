#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace base {

// SHA-1 of the bytes. Only for protocols that fix it (the WebSocket
// handshake), never for anything that needs to resist an attacker.
std::array<std::uint8_t, 20> sha1(std::string_view data);

}  // namespace base
