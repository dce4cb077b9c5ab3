#pragma once

#include <cstdint>
#include <string>

namespace core {

// Where a connection goes: a name or a literal address (IPv6 without
// brackets) and a port.
struct Target {
  std::string host;
  std::uint16_t port = 0;
};

}  // namespace core
