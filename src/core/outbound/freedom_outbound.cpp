#include "core/outbound/freedom_outbound.hpp"

#include <chrono>

#include "core/net/tcp_stream.hpp"

namespace core {

asio::awaitable<std::unique_ptr<Stream>> FreedomOutbound::dial(const Target& target, ByteView first) {
  auto socket = co_await dialTcp(target, dial_, std::chrono::seconds(10));
  auto stream = std::make_unique<TcpStream>(std::move(socket));
  if (!first.empty()) co_await stream->write(bufferOf(first));
  co_return stream;
}

}  // namespace core
