/*
 * Gathers the lwIP headers and converts addresses in both directions. Both sides hold address
 * bytes in network order, so they are copied as they stand, with no swapping.
 */
#pragma once

// lwIP's raw API for the netstack's files, and the conversions between its
// addresses and ours.
#include <lwip/init.h>
#include <lwip/ip.h>
#include <lwip/ip_addr.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/priv/tcp_priv.h>
#include <lwip/tcp.h>
#include <lwip/timeouts.h>

#include <algorithm>

#include "core/tun/packet.hpp"

namespace core::tun {

// The port is stored as given, so it must already be in host order.
inline Endpoint endpointOf(const ip_addr_t& a, u16_t port) {
  Endpoint e;
  e.port = port;
  if (IP_IS_V6_VAL(a)) {
    e.v6 = true;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(ip_2_ip6(&a)->addr), 16, e.address.begin());
  } else {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&ip_2_ip4(&a)->addr), 4, e.address.begin());
  }
  return e;
}

// The port has no place in ip_addr_t and is left out; callers pass it separately. The type tag
// must match the bytes written, because lwIP picks the union member by it.
inline ip_addr_t ipAddrOf(const Endpoint& e) {
  ip_addr_t a{};
  if (e.v6) {
    IP_SET_TYPE_VAL(a, IPADDR_TYPE_V6);
    std::copy_n(e.address.begin(), 16, reinterpret_cast<std::uint8_t*>(ip_2_ip6(&a)->addr));
  } else {
    IP_SET_TYPE_VAL(a, IPADDR_TYPE_V4);
    std::copy_n(e.address.begin(), 4, reinterpret_cast<std::uint8_t*>(&ip_2_ip4(&a)->addr));
  }
  return a;
}

}  // namespace core::tun
