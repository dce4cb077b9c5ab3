/*
 * Sends and receives datagrams through one unconnected UDP socket, by preference an IPv6 one that
 * also carries IPv4, otherwise an IPv4 one. On the dual-stack socket IPv4 peers are mapped into
 * IPv6 form on the way out and turned back into plain addresses on the way in. The constructor
 * finishes all the socket's setup before a datagram can leave. A cancel through the operations
 * object closes the flow just as its owner would, and a waiting receive then ends quietly.
 */
#include "core/outbound/direct_udp.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "core/net/resolve.hpp"
#include "core/net/socket_options.hpp"

namespace core {

namespace {

using asio::ip::udp;

// The largest UDP payload IPv6 carries without jumbograms.
constexpr std::size_t kMaxDatagram = 65535;

// An IPv4 peer seen on a dual-stack socket, as the plain IPv4 address.
asio::ip::address plain(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

}  // namespace

DirectUdp::DirectUdp(const asio::any_io_executor& ex, const DialOptions& options)
    : options_(options), socket_(ex), readBuf_(kMaxDatagram) {
  boost::system::error_code ec;
  socket_.open(udp::v6(), ec);
  if (!ec) socket_.set_option(asio::ip::v6_only(false), ec);
  // Port 0 has the system pick a port now, so that receive can wait on the socket even before the
  // first send.
  if (!ec) socket_.bind(udp::endpoint(udp::v6(), 0), ec);
  dualStack_ = !ec;
  // A failure in any of the three steps above leads here. The socket may already be open, and open
  // fails on an open socket, so it is closed first.
  if (ec) {
    boost::system::error_code ignored;
    socket_.close(ignored);
    socket_.open(udp::v4(), ec);
    if (!ec) socket_.bind(udp::endpoint(udp::v4(), 0), ec);
  }
  if (ec) throw boost::system::system_error(ec, "сокет UDP не открыт");
  // A mark that cannot be set is only warned about, whereas a failed bind to the interface below
  // ends the construction.
  if (auto e = setSocketMark(socket_, options_.socketMark); e && options_.warn) options_.warn(e->text());
  // A datagram that left through the adapter would come back into it.
  if (options_.physical)
    if (auto e = bindToPhysical(socket_, *options_.physical))
      throw boost::system::system_error(asio::error::network_unreachable, e->text());
  // Comes after everything that can refuse the socket, so a cancel finds one that is fully set up.
  if (options_.operations) registration_.emplace(options_.operations->add([this] { close(); }));
}

DirectUdp::~DirectUdp() {
  // The registered callback holds this, so it is let go before the rest is taken apart.
  registration_.reset();
  close();
}

asio::awaitable<udp::endpoint> DirectUdp::endpointOf(const Target& to) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(to.host, ec);
  // A literal address has parsed by now and skips this; only a name looks at the remembered
  // answer.
  if (ec && lastName_ && lastName_->first == to.host) {
    address = lastName_->second;
    ec = {};
  }
  if (ec) {
    auto found = co_await resolveHost(to.host, to.port, options_.operations, options_.names.get());
    bool chosen = false;
    for (const auto& e : found) {
      // An IPv4-only socket takes the first IPv4 result, a dual-stack one simply the first result.
      if (!dualStack_ && !e.address().is_v4()) continue;
      address = e.address();
      chosen = true;
      break;
    }
    if (!chosen)
      throw boost::system::system_error(asio::error::address_family_not_supported, "у " + to.host + " нет адреса IPv4");
    // The entry has no expiry and holds one name: a flow that alternates between two names
    // resolves at every switch.
    lastName_.emplace(to.host, address);
  }
  // An IPv6 socket needs an IPv6 endpoint even for an IPv4 peer.
  if (dualStack_ && address.is_v4()) address = asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4());
  co_return udp::endpoint(address, to.port);
}

asio::awaitable<void> DirectUdp::send(const Target& to, ByteView payload) {
  if (closed_) throw boost::system::system_error(asio::error::broken_pipe, "поток UDP закрыт");
  auto endpoint = co_await endpointOf(to);
  // Catches IPv6 literals; names were already narrowed to IPv4 in endpointOf.
  if (!dualStack_ && !endpoint.address().is_v4())
    throw boost::system::system_error(asio::error::address_family_not_supported, "IPv6 в системе недоступен");
  co_await socket_.async_send_to(asio::buffer(payload.data(), payload.size()), endpoint, asio::use_awaitable);
}

asio::awaitable<std::optional<Datagram>> DirectUdp::receive() {
  if (closed_) co_return std::nullopt;
  udp::endpoint from;
  std::size_t n = 0;
  for (;;) {
    boost::system::error_code ec;
    n = co_await socket_.async_receive_from(asio::buffer(readBuf_), from,
                                            asio::redirect_error(asio::use_awaitable, ec));
    // Looked at before the error: closing the socket fails the pending receive, and that is an
    // ordinary end, not a fault to throw.
    if (closed_) co_return std::nullopt;
    if (!ec) break;
    // Windows reports a peer's "port unreachable" on the next receive even
    // of an unconnected socket; for a full-cone flow it concerns one peer of
    // many, so the flow goes on.
    if (ec == asio::error::connection_refused || ec == asio::error::connection_reset) continue;
    throw boost::system::system_error(ec, "приём UDP не удался");
  }
  co_return Datagram{Target{plain(from.address()).to_string(), from.port()},
                     Bytes(readBuf_.begin(), readBuf_.begin() + static_cast<std::ptrdiff_t>(n))};
}

void DirectUdp::close() {
  if (closed_) return;
  closed_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace core
