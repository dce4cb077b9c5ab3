#include "core/net/socket_options.hpp"

#include <mstcpip.h>
#include <winsock2.h>

#include <string>

namespace core {

namespace {

// Windows' own values when only one of the two is configured.
constexpr ULONG kDefaultIdleMs = 2 * 60 * 60 * 1000;
constexpr ULONG kDefaultIntervalMs = 1000;

}  // namespace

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
