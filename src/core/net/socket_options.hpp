#pragma once

#include <cstdint>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/error.hpp"

// Options of the core's outbound sockets, set between open and connect.
namespace core {

// Linux: the firewall mark that the kill switch lets through. Windows has no
// marks: its firewall recognises the service's program instead, so this does
// nothing there.
base::MaybeError setSocketMark(boost::asio::ip::tcp::socket& socket, std::uint32_t mark);
base::MaybeError setSocketMark(boost::asio::ip::udp::socket& socket, std::uint32_t mark);

// TCP keep-alive with the idle time and probe interval in seconds; 0 keeps
// the system's value for that one.
base::MaybeError setKeepAlive(boost::asio::ip::tcp::socket& socket, int idleSeconds, int intervalSeconds);

}  // namespace core
