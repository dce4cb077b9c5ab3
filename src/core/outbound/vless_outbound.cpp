#include "core/outbound/vless_outbound.hpp"

#include "core/net/errors.hpp"
#include "core/outbound/vless_stream.hpp"

namespace core {

VlessOutbound::VlessOutbound(const config::Vless& settings, std::unique_ptr<transport::Dialer> transport, Clock& clock)
    : settings_(settings), transport_(std::move(transport)) {
  if (settings_.mux.enabled) {
    pool_.emplace(
        [this]() -> asio::awaitable<std::unique_ptr<Stream>> {
          const Target server{settings_.address, settings_.port};
          auto transport = co_await transport_->dial(server);
          auto carrier = std::make_unique<vless::VlessStream>(std::move(transport));
          const Bytes header = vless::muxRequestHeader(settings_.id);
          co_await carrier->start(header, ByteView());
          co_return carrier;
        },
        settings_.mux.concurrency, clock);
  }
}

asio::awaitable<std::unique_ptr<Stream>> VlessOutbound::dial(const Target& target, ByteView first) {
  if (pool_) co_return co_await pool_->open(target, first);
  auto header = vless::requestHeader(settings_.id, vless::Command::Tcp, Address::fromText(target.host), target.port);
  if (!header) throw boost::system::system_error(make_error_code(Errc::badTarget), header.error().text());
  const Target server{settings_.address, settings_.port};
  auto transport = co_await transport_->dial(server);
  auto stream = std::make_unique<vless::VlessStream>(std::move(transport));
  co_await stream->start(*header, first);
  co_return stream;
}

void VlessOutbound::closeIdle() {
  if (pool_) pool_->closeAll();
}

void VlessOutbound::networkChanged() {
  if (pool_) pool_->closeCarriers();
}

}  // namespace core
