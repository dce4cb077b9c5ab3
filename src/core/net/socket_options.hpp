#pragma once

#include <cstdint>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/error.hpp"
#include "core/net/physical_interface.hpp"

// Options of the core's outbound sockets, set between open and connect.
namespace core {

// Linux: the firewall mark that the kill switch lets through. Windows has no
// marks: its firewall recognises the service's program instead, so this does
// nothing there.
base::MaybeError setSocketMark(boost::asio::ip::tcp::socket& socket, std::uint32_t mark);
base::MaybeError setSocketMark(boost::asio::ip::udp::socket& socket, std::uint32_t mark);

// Windows: binds an open socket to the physical interface of its family
// (IP_UNICAST_IF / IPV6_UNICAST_IF), so that it does not loop back into the
// adapter. Linux exempts the core's sockets by their mark instead, so this
// does nothing there.
base::MaybeError bindToPhysical(boost::asio::ip::tcp::socket& socket, const PhysicalInterface& physical);
base::MaybeError bindToPhysical(boost::asio::ip::udp::socket& socket, const PhysicalInterface& physical);

// TCP keep-alive with the idle time and probe interval in seconds; 0 keeps
// the system's value for that one.
base::MaybeError setKeepAlive(boost::asio::ip::tcp::socket& socket, int idleSeconds, int intervalSeconds);

}  // namespace core
