/*
 * Connects straight to the target over TCP, writing the client's first bytes before handing the
 * stream over, and gives each UDP flow a DirectUdp built from the same dial options.
 */
#include "core/outbound/freedom_outbound.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/outbound/direct_udp.hpp"

namespace core {

asio::awaitable<std::unique_ptr<Stream>> FreedomOutbound::dial(const Target& target, ByteView first) {
  auto stream = co_await tcp_.dial(target);
  if (!first.empty()) co_await stream->write(bufferOf(first));
  co_return stream;
}

asio::awaitable<std::unique_ptr<Datagrams>> FreedomOutbound::dialUdp(const Target&, const UdpSource&) {
  auto ex = co_await asio::this_coro::executor;
  co_return std::make_unique<DirectUdp>(ex, tcp_.options());
}

}  // namespace core
