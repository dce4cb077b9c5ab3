/*
 * Puts a length before each datagram for the trip over a byte stream, and splits the returning
 * stream back into datagrams. The reader collects input in buf_ and moves start_ past what next
 * has consumed, so a caller feeds once and then calls next until it gives nullopt.
 */
#include "core/outbound/udp_packets.hpp"

#include <string>

namespace core::vless {

bool appendUdpPacket(Bytes& out, ByteView payload) {
  if (!fitsUdpPacket(payload.size())) return false;
  appendU16(out, static_cast<std::uint16_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return true;
}

void UdpPacketReader::feed(ByteView in) {
  // Consumed bytes are erased once per feed, not once per datagram.
  if (start_ > 0) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buf_.insert(buf_.end(), in.begin(), in.end());
}

base::Result<std::optional<Bytes>> UdpPacketReader::next() {
  if (failed_) return *failed_;
  for (;;) {
    ByteView in = ByteView(buf_).subspan(start_);
    if (in.size() < 2) return std::optional<Bytes>();
    std::size_t length = readU16(in, 0);
    if (length > kMaxUdpPayload) {
      failed_ =
          base::Error("пакет UDP длиной " + std::to_string(length) + " байт больше " + std::to_string(kMaxUdpPayload));
      return *failed_;
    }
    // Nothing is consumed yet: with a length of 5 and only 6 bytes here, the next call reads the
    // same prefix again.
    if (in.size() < 2 + length) return std::optional<Bytes>();
    start_ += 2 + length;
    if (length == 0) continue;
    Bytes packet(in.begin() + 2, in.begin() + 2 + static_cast<std::ptrdiff_t>(length));
    if (start_ == buf_.size()) {
      buf_ = Bytes();
      start_ = 0;
    }
    return std::optional<Bytes>(std::move(packet));
  }
}

}  // namespace core::vless
