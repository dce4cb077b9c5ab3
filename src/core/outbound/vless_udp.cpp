/*
 * Carries one UDP flow over a VLESS stream by framing outgoing packets and cutting incoming bytes
 * back into datagrams. One send at a time does the writing while later ones queue behind it, and
 * closing the flow ends a pending receive without an error.
 */
#include "core/outbound/vless_udp.hpp"

#include <boost/system/system_error.hpp>

#include "core/net/errors.hpp"

namespace core::vless {

namespace {

// Uplink waiting behind a write in progress; more than this is dropped.
constexpr std::size_t kMaxQueued = 256 * 1024;
constexpr std::size_t kReadSize = 16 * 1024;

}  // namespace

VlessUdp::VlessUdp(std::unique_ptr<Stream> stream, Target target, Operations* operations)
    : stream_(std::move(stream)), target_(std::move(target)), readBuf_(kReadSize) {
  if (operations) registration_.emplace(operations->add([this] { close(); }));
}

VlessUdp::~VlessUdp() {
  // Dropped first, since its callback captures this and must not outlive the object.
  registration_.reset();
  close();
}

asio::awaitable<void> VlessUdp::send(const Target&, ByteView payload) {
  if (closed_) throw boost::system::system_error(asio::error::broken_pipe, "поток UDP закрыт");
  Bytes packet;
  if (!appendUdpPacket(packet, payload)) co_return;
  if (writing_) {
    if (queued_ + packet.size() > kMaxQueued) co_return;
    queued_ += packet.size();
    queue_.push_back(std::move(packet));
    co_return;
  }
  writing_ = true;
  // Clears the flag even when a write throws; otherwise later sends would queue with nobody left
  // to write them.
  struct Done {
    bool& writing;
    ~Done() { writing = false; }
  } done{writing_};
  Bytes batch = std::move(packet);
  for (;;) {
    co_await stream_->write(bufferOf(batch));
    if (queue_.empty()) break;
    batch.clear();
    // Everything queued during the last write leaves as one write, in order.
    for (auto& p : queue_) batch.insert(batch.end(), p.begin(), p.end());
    queue_.clear();
    queued_ = 0;
  }
}

asio::awaitable<std::optional<Datagram>> VlessUdp::receive() {
  for (;;) {
    // Buffered packets are taken before reading again, because one read can hold several.
    auto packet = reader_.next();
    if (!packet) throwProtocolError(packet.error().wrap("ответ сервера по UDP").text());
    if (*packet) co_return Datagram{target_, std::move(**packet)};
    if (closed_) co_return std::nullopt;
    std::size_t n = 0;
    try {
      n = co_await stream_->readSome(asio::buffer(readBuf_));
    } catch (const boost::system::system_error&) {
      // A read broken off by close() is a normal end; other failures reach the caller.
      if (closed_) co_return std::nullopt;
      throw;
    }
    if (n == 0) co_return std::nullopt;
    reader_.feed(ByteView(readBuf_.data(), n));
  }
}

void VlessUdp::close() {
  if (closed_) return;
  closed_ = true;
  stream_->close();
}

}  // namespace core::vless
