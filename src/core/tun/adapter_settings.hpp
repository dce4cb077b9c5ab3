#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/net/physical_interface.hpp"

namespace core::tun {

// What the adapter entry point of a configuration asks of the system.
struct AdapterSettings {
  std::string name;
  std::string desc;  // Windows: the adapter's description
  int mtu = 1500;
  std::vector<std::string> gateway;  // prefixes given to the adapter, "10.0.0.1/30"
  std::vector<std::string> dns;      // DNS server addresses given to the adapter
  std::vector<std::string> routes;   // prefixes routed into the adapter
  // The core's own outbound sockets leave through the physical interface,
  // not back into the adapter.
  bool outboundsOnPhysical = false;
  // Linux: the mark the core's sockets carry (policy rules exempt it).
  std::uint32_t socketMark = 0;
  // Windows, with outboundsOnPhysical: where the adapter tells the core's
  // dials (DialOptions::physical) which interface to bind to.
  std::shared_ptr<PhysicalInterface> physical;
};

}  // namespace core::tun
