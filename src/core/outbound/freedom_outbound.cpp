#include "core/outbound/freedom_outbound.hpp"

namespace core {

asio::awaitable<std::unique_ptr<Stream>> FreedomOutbound::dial(const Target& target, ByteView first) {
  auto stream = co_await tcp_.dial(target);
  if (!first.empty()) co_await stream->write(bufferOf(first));
  co_return stream;
}

}  // namespace core
