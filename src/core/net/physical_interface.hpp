#pragma once

#include <atomic>
#include <cstdint>

namespace core {

// The physical network interface the core's own outbound sockets leave
// through while the adapter routes everything else into itself (Windows:
// interface indexes; 0 leaves the choice to the system). The adapter fills
// it in when it opens; every later dial reads it.
struct PhysicalInterface {
  std::atomic<std::uint32_t> v4{0};
  std::atomic<std::uint32_t> v6{0};
};

}  // namespace core
