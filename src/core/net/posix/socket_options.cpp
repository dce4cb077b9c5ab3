/*
 * Applies the Linux socket options of outbound connections: the routing mark and TCP keep-alive.
 * Each function returns nothing on success or when there is nothing to set, and otherwise an error
 * with the system's reason, leaving the caller to decide whether the socket may still be used.
 */
#include "core/net/socket_options.hpp"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace core {

namespace {

base::MaybeError setInt(int fd, int level, int name, int value, const char* what) {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0)
    return base::Error(std::string(what) + ": " + std::strerror(errno));
  return std::nullopt;
}

}  // namespace

base::MaybeError setSocketMark(boost::asio::ip::tcp::socket& socket, std::uint32_t mark) {
  // SO_MARK needs a privilege, so without a mark the call is not made at all.
  if (mark == 0) return std::nullopt;
  return setInt(socket.native_handle(), SOL_SOCKET, SO_MARK, static_cast<int>(mark), "метка сокета не установлена");
}

base::MaybeError setSocketMark(boost::asio::ip::udp::socket& socket, std::uint32_t mark) {
  if (mark == 0) return std::nullopt;
  return setInt(socket.native_handle(), SOL_SOCKET, SO_MARK, static_cast<int>(mark), "метка сокета не установлена");
}

// Neither argument is read here: success lets the dial go on with the system's choice of
// interface.
base::MaybeError bindToPhysical(boost::asio::ip::tcp::socket&, const PhysicalInterface&) { return std::nullopt; }
base::MaybeError bindToPhysical(boost::asio::ip::udp::socket&, const PhysicalInterface&) { return std::nullopt; }

base::MaybeError setKeepAlive(boost::asio::ip::tcp::socket& socket, int idleSeconds, int intervalSeconds) {
  if (idleSeconds <= 0 && intervalSeconds <= 0) return std::nullopt;
  if (auto e = setInt(socket.native_handle(), SOL_SOCKET, SO_KEEPALIVE, 1, "keep-alive не включён")) return e;
  // Each value is set on its own: idle 0 with interval 15 turns keep-alive on and changes only the
  // interval.
  if (idleSeconds > 0)
    if (auto e = setInt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds, "keep-alive не настроен"))
      return e;
  if (intervalSeconds > 0)
    if (auto e = setInt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds, "keep-alive не настроен"))
      return e;
  return std::nullopt;
}

}  // namespace core
