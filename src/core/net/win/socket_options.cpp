#include "core/net/socket_options.hpp"

#include <winsock2.h>

#include <mstcpip.h>
#include <ws2ipdef.h>

#include <string>

namespace core {

namespace {

// Windows' own values when only one of the two is configured.
constexpr ULONG kDefaultIdleMs = 2 * 60 * 60 * 1000;
constexpr ULONG kDefaultIntervalMs = 1000;

// The IPv4 option takes the index in network byte order, the IPv6 one in the
// host's. The family comes from the socket itself: an unbound socket has no
// local address to tell it. A dual-stack IPv6 socket also sends to IPv4
// peers, which only the IPv4 option binds.
base::MaybeError setUnicastInterface(SOCKET s, bool v6, DWORD index) {
  if (index == 0) return std::nullopt;
  const DWORD value = v6 ? index : htonl(index);
  if (::setsockopt(s, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_UNICAST_IF : IP_UNICAST_IF,
                   reinterpret_cast<const char*>(&value), sizeof value) != 0)
    return base::Error("сокет не привязан к интерфейсу " + std::to_string(index) + ": ошибка " +
                       std::to_string(::WSAGetLastError()));
  return std::nullopt;
}

base::MaybeError bindSocket(SOCKET s, const PhysicalInterface& physical) {
  WSAPROTOCOL_INFOW info{};
  int size = sizeof info;
  if (::getsockopt(s, SOL_SOCKET, SO_PROTOCOL_INFOW, reinterpret_cast<char*>(&info), &size) != 0)
    return base::Error("сокет не привязан к интерфейсу: ошибка " + std::to_string(::WSAGetLastError()));
  if (info.iAddressFamily != AF_INET6) return setUnicastInterface(s, false, physical.v4.load());
  if (auto e = setUnicastInterface(s, true, physical.v6.load())) return e;
  DWORD v6only = 1;
  size = sizeof v6only;
  if (::getsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&v6only), &size) == 0 && v6only == 0)
    return setUnicastInterface(s, false, physical.v4.load());
  return std::nullopt;
}

}  // namespace

base::MaybeError bindToPhysical(boost::asio::ip::tcp::socket& socket, const PhysicalInterface& physical) {
  return bindSocket(socket.native_handle(), physical);
}

base::MaybeError bindToPhysical(boost::asio::ip::udp::socket& socket, const PhysicalInterface& physical) {
  return bindSocket(socket.native_handle(), physical);
}

base::MaybeError setSocketMark(boost::asio::ip::tcp::socket&, std::uint32_t) { return std::nullopt; }
base::MaybeError setSocketMark(boost::asio::ip::udp::socket&, std::uint32_t) { return std::nullopt; }

base::MaybeError setKeepAlive(boost::asio::ip::tcp::socket& socket, int idleSeconds, int intervalSeconds) {
  if (idleSeconds <= 0 && intervalSeconds <= 0) return std::nullopt;
  // SIO_KEEPALIVE_VALS sets both times in one call on every Windows version.
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = idleSeconds > 0 ? static_cast<ULONG>(idleSeconds) * 1000 : kDefaultIdleMs;
  values.keepaliveinterval = intervalSeconds > 0 ? static_cast<ULONG>(intervalSeconds) * 1000 : kDefaultIntervalMs;
  DWORD returned = 0;
  if (::WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                 nullptr) != 0)
    return base::Error("keep-alive не настроен: ошибка " + std::to_string(::WSAGetLastError()));
  return std::nullopt;
}

}  // namespace core
