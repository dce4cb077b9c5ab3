/*
 * Writes and reads the frames that carry several sub-connections over one byte stream. A frame is
 * a two-byte metadata length, the metadata (session id, status, option, then perhaps a destination
 * and an eight-byte global id) and, when the option says so, a two-byte data length with the data.
 * The append functions add whole frames to the caller's buffer; in the other direction, feed
 * collects bytes split at any point, and next hands on one frame per call, or an empty optional
 * when more bytes are needed.
 */
#include "core/transport/mux_frame.hpp"

#include <algorithm>
#include <string>

namespace core::mux {
namespace {

constexpr std::uint8_t kOptionData = 0x01;
constexpr std::uint8_t kOptionError = 0x02;
constexpr std::size_t kMetadataFixed = 4;  // session id, status, option
constexpr std::size_t kMaxData = 0xFFFF;

bool knownNetwork(std::uint8_t b) { return b == 1 || b == 2; }

base::MaybeError appendDestination(Bytes& out, const Destination& d) {
  out.push_back(static_cast<std::uint8_t>(d.network));
  appendU16(out, d.port);
  return appendAddress(out, d.address);
}

// Network, port and address from the metadata after the fixed part.
base::Result<std::size_t> readDestination(ByteView meta, Destination& out) {
  // One byte of network and two of port come before the address; the returned count includes these
  // three, so the caller can skip the whole destination.
  if (meta.size() < 3) return base::Error("назначение обрезано");
  if (!knownNetwork(meta[0])) return base::Error("неизвестная сеть " + std::to_string(meta[0]));
  Destination d;
  d.network = static_cast<Network>(meta[0]);
  d.port = readU16(meta, 1);
  auto used = readAddress(meta.subspan(3), d.address);
  if (!used) return used.error();
  out = std::move(d);
  return 3 + *used;
}

}  // namespace

// Each check returns before the first write to out, so a refused frame leaves the buffer as it
// was. The metadata is built apart because its length goes ahead of it.
base::MaybeError appendFrame(Bytes& out, const Frame& frame) {
  if (frame.data && frame.data->size() > kMaxData) return base::Error("кадр мультиплексора: данных больше 65535 байт");
  Bytes meta;
  appendU16(meta, frame.sessionId);
  meta.push_back(static_cast<std::uint8_t>(frame.status));
  std::uint8_t option = 0;
  // Presence counts, not size: data that is set but empty still raises the bit and writes a length
  // of zero.
  if (frame.data) option |= kOptionData;
  if (frame.error) option |= kOptionError;
  meta.push_back(option);
  if (frame.status == Status::New && !frame.destination) return base::Error("кадр мультиплексора: New без назначения");
  if (frame.status == Status::Keep && frame.destination && frame.destination->network != Network::Udp) {
    return base::Error("кадр мультиплексора: адрес в Keep бывает только у UDP");
  }
  if ((frame.status == Status::New || frame.status == Status::Keep) && frame.destination) {
    if (auto err = appendDestination(meta, *frame.destination)) return err->wrap("кадр мультиплексора");
    if (frame.status == Status::New && frame.destination->network == Network::Udp && frame.globalId) {
      meta.insert(meta.end(), frame.globalId->begin(), frame.globalId->end());
    }
  }
  appendU16(out, static_cast<std::uint16_t>(meta.size()));
  out.insert(out.end(), meta.begin(), meta.end());
  if (frame.data) {
    appendU16(out, static_cast<std::uint16_t>(frame.data->size()));
    out.insert(out.end(), frame.data->begin(), frame.data->end());
  }
  return std::nullopt;
}

// Same layout as appendFrame, written straight into out. Each chunk costs eight header bytes (2 +
// 4 + 2), and empty data writes no frame at all.
void appendTcpData(Bytes& out, std::uint16_t sessionId, ByteView data) {
  for (std::size_t at = 0; at < data.size(); at += kMaxTcpChunk) {
    std::size_t n = std::min(kMaxTcpChunk, data.size() - at);
    appendU16(out, kMetadataFixed);
    appendU16(out, sessionId);
    out.push_back(static_cast<std::uint8_t>(Status::Keep));
    out.push_back(kOptionData);
    appendU16(out, static_cast<std::uint16_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
}

void FrameDecoder::feed(ByteView in) {
  // Drop what earlier frames used before the buffer grows again.
  if (start_ > 65536) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buf_.insert(buf_.end(), in.begin(), in.end());
}

// The first error sticks: after a bad length or field the start of the next frame cannot be relied
// on, so later calls return the same error.
base::Result<std::optional<Frame>> FrameDecoder::next() {
  if (failed_) return *failed_;
  auto frame = parse();
  if (!frame) failed_ = frame.error().wrap("кадр мультиплексора");
  if (failed_) return *failed_;
  return frame;
}

base::Result<std::optional<Frame>> FrameDecoder::parse() {
  ByteView in = ByteView(buf_).subspan(start_);
  // start_ moves only once a whole frame is here, so after an empty return the next call parses
  // again from the same byte.
  if (in.size() < 2) return std::optional<Frame>();
  std::size_t metaLen = readU16(in, 0);
  if (metaLen > kMaxMetadata) return base::Error("длина метаданных " + std::to_string(metaLen) + " больше 512");
  if (metaLen < kMetadataFixed) return base::Error("длина метаданных " + std::to_string(metaLen) + " меньше 4");
  if (in.size() < 2 + metaLen) return std::optional<Frame>();
  ByteView meta = in.subspan(2, metaLen);

  Frame f;
  f.sessionId = readU16(meta, 0);
  std::uint8_t status = meta[2];
  std::uint8_t option = meta[3];
  if (status < 1 || status > 4) return base::Error("неизвестное состояние " + std::to_string(status));
  f.status = static_cast<Status>(status);
  f.error = (option & kOptionError) != 0;
  ByteView rest = meta.subspan(kMetadataFixed);
  // A Keep carries an address only on a UDP sub-connection (XUDP); anywhere
  // else, metadata a newer peer adds is skipped, its length says where it
  // ends. Its first byte says nothing: 0x02 may be anything there.
  bool udpKeep = f.status == Status::Keep && !rest.empty() && isUdp_ && isUdp_(f.sessionId);
  // isUdp_ is asked while parsing, and next yields one frame per call, so the caller can act on a
  // New before the Keep behind it is judged.
  bool hasDestination = f.status == Status::New || udpKeep;
  if (hasDestination) {
    Destination d;
    auto used = readDestination(rest, d);
    if (!used) return used.error();
    if (udpKeep && d.network != Network::Udp) return base::Error("адрес пакета UDP с сетью TCP");
    rest = rest.subspan(*used);
    // A tail shorter than eight bytes is skipped, as is whatever follows the eight.
    if (f.status == Status::New && d.network == Network::Udp && rest.size() >= 8) {
      GlobalId id{};
      std::copy(rest.begin(), rest.begin() + 8, id.begin());
      f.globalId = id;
    }
    f.destination = std::move(d);
  }

  // Counted from the frame's start: metadata of 4 and data of 5 give 6, then 8 past the data
  // length, then 13, which is how far start_ moves.
  std::size_t total = 2 + metaLen;
  if ((option & kOptionData) != 0) {
    if (in.size() < total + 2) return std::optional<Frame>();
    std::size_t dataLen = readU16(in, total);
    total += 2;
    if (in.size() < total + dataLen) return std::optional<Frame>();
    f.data = Bytes(in.begin() + static_cast<std::ptrdiff_t>(total),
                   in.begin() + static_cast<std::ptrdiff_t>(total + dataLen));
    total += dataLen;
  }
  start_ += total;
  // A connection that has handed on every frame holds no buffer while it waits.
  if (start_ == buf_.size()) {
    buf_ = Bytes();
    start_ = 0;
  }
  return std::optional<Frame>(std::move(f));
}

}  // namespace core::mux
