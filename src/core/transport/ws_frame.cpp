/*
 * Builds and checks the client's half of a WebSocket connection: the HTTP upgrade, then the
 * frames. The key put into the request must also be the one given to checkUpgradeResponse, since
 * the server's answer is derived from it. responseHeadLength tells where the reply's head ends and
 * frame bytes may begin. Outgoing frames are written whole and masked; incoming bytes go through a
 * decoder that keeps its state between calls, so they may be cut anywhere. It hands on data
 * payload piece by piece but gathers each control frame first, and its first error is final.
 */
#include "core/transport/ws_frame.hpp"

#include <algorithm>

#include "base/sha1.hpp"
#include "base/text.hpp"
#include "core/address.hpp"

namespace core::ws {
namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t kMaxResponseHead = 8192;
constexpr std::size_t kMaxControl = 125;

// Every character must be visible ASCII or beyond: a blank, CR or LF would
// end the request line or the header and let the rest be read as more headers.
bool headerSafe(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

// The top bit of the four-bit opcode marks control frames: Close is 8, Ping 9, Pong 10.
bool isControl(Opcode op) { return static_cast<std::uint8_t>(op) >= 8; }

// Codes a peer may put in a Close frame: the defined ones (1004-1006 and 1015
// are reserved for reports that never go on the wire, 1012-1014 were
// registered later) and the ranges for libraries and applications.
bool sendableCloseCode(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

}  // namespace

// An empty path becomes "/", and "chat" becomes "/chat".
std::string normalizePath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return "/" + std::string(path);
}

std::string hostHeader(std::string_view host, std::string_view serverName, std::string_view address) {
  std::string_view chosen = !host.empty() ? host : !serverName.empty() ? serverName : address;
  // Brackets keep the colons of an IPv6 literal from being read as the start of a port. A colon
  // alone is not enough: "host:8080" does not parse as IPv6 and stays as it is.
  if (chosen.find(':') != std::string_view::npos && parseIPv6(chosen)) return "[" + std::string(chosen) + "]";
  return std::string(chosen);
}

std::string handshakeKey(const std::array<std::uint8_t, 16>& random) {
  return text::base64(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
}

std::string acceptValue(std::string_view key) {
  // The key is hashed as its base64 text, not decoded first. The 20-byte digest gives 28
  // characters.
  auto digest = base::sha1(std::string(key) + std::string(kAcceptGuid));
  return text::base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

base::Result<std::string> upgradeRequest(std::string_view path, std::string_view host, std::string_view key) {
  std::string p = normalizePath(path);
  // Nothing is escaped here: a path with a blank is refused, so the caller must percent-encode it
  // beforehand.
  if (!headerSafe(p)) {
    return base::Error("путь WebSocket " + text::quote(path) + " содержит пробел или управляющий символ");
  }
  if (host.empty() || !headerSafe(host)) return base::Error("недопустимый Host WebSocket " + text::quote(host));
  std::string r = "GET " + p + " HTTP/1.1\r\n";
  r += "Host: " + std::string(host) + "\r\n";
  r += "Upgrade: websocket\r\n";
  r += "Connection: Upgrade\r\n";
  r += "Sec-WebSocket-Key: " + std::string(key) + "\r\n";
  r += "Sec-WebSocket-Version: 13\r\n";
  r += "\r\n";
  return r;
}

// The length counts the closing blank line: with "\r\n\r\n" found at 100 it is 104, and whatever
// follows already belongs to the frames. An empty optional asks for more bytes. A head of exactly
// 8192 bytes still passes, because the limit is tested only after the search.
base::Result<std::optional<std::size_t>> responseHeadLength(ByteView in) {
  std::string_view s(reinterpret_cast<const char*>(in.data()), std::min(in.size(), kMaxResponseHead));
  std::size_t end = s.find("\r\n\r\n");
  if (end != std::string_view::npos) return std::optional<std::size_t>(end + 4);
  if (in.size() >= kMaxResponseHead) return base::Error("ответ сервера WebSocket длиннее 8 КиБ без конца заголовка");
  return std::optional<std::size_t>();
}

base::MaybeError checkUpgradeResponse(std::string_view head, std::string_view key) {
  std::size_t lineEnd = head.find("\r\n");
  std::string_view status = head.substr(0, lineEnd);
  // The second substr cannot throw: it runs only when the first nine characters matched, so
  // position 9 is within the string or at its end.
  if (status.substr(0, 9) != "HTTP/1.1 " || status.substr(9, 3) != "101") {
    return base::Error("сервер WebSocket ответил " + text::quote(status) + " вместо 101");
  }
  bool upgrade = false;
  bool connection = false;
  std::string accept;
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    std::size_t eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    std::size_t colon = line.find(':');
    // This also passes over the blank line that closes the head.
    if (colon == std::string_view::npos) continue;
    std::string name = text::asciiLower(text::trimBlanks(line.substr(0, colon)));
    std::string_view value = text::trimBlanks(line.substr(colon + 1));
    if (name == "upgrade") {
      // A repeated Upgrade header replaces the earlier result, whereas Connection below only ever
      // turns true, so its tokens may be spread over several headers.
      upgrade = text::asciiLower(value) == "websocket";
    } else if (name == "connection") {
      // A list of tokens; "upgrade" must be one of them.
      std::string v = text::asciiLower(value);
      std::string_view list = v;
      while (!list.empty()) {
        std::size_t comma = list.find(',');
        // "keep-alive, Upgrade" is lowercased, split at the comma and trimmed, and its second
        // token matches.
        if (text::trimBlanks(list.substr(0, comma)) == "upgrade") connection = true;
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    } else if (name == "sec-websocket-accept") {
      accept = std::string(value);
    } else if (name == "sec-websocket-extensions" && !value.empty()) {
      // We offered none; frames of an extension we do not speak would be garbage to us.
      return base::Error("сервер WebSocket включил расширение " + text::quote(value));
    }
  }
  if (!upgrade) return base::Error("сервер WebSocket не подтвердил Upgrade: websocket");
  if (!connection) return base::Error("сервер WebSocket не подтвердил Connection: Upgrade");
  if (accept != acceptValue(key)) return base::Error("сервер WebSocket прислал неверный Sec-WebSocket-Accept");
  return std::nullopt;
}

// Every call writes a complete message, as the FIN bit 0x80 is always set. The length takes the
// shortest form: 125 fits the second byte, 300 goes out as code 126 and two more bytes, 65536 as
// code 127 and eight. payload must not point into out, whose growth may move the bytes.
void appendFrame(Bytes& out, Opcode opcode, ByteView payload, const Mask& mask) {
  out.push_back(static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(opcode)));
  std::size_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<std::uint8_t>(0x80 | n));
  } else if (n <= 0xFFFF) {
    out.push_back(0x80 | 126);
    appendU16(out, static_cast<std::uint16_t>(n));
  } else {
    out.push_back(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(std::uint64_t{n} >> shift));
  }
  out.insert(out.end(), mask.begin(), mask.end());
  std::size_t at = out.size();
  out.resize(at + n);
  // XOR with the mask, repeated every four bytes; the receiver undoes it by the same operation.
  for (std::size_t i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>(payload[i] ^ mask[i % 4]);
}

Bytes closePayload(std::uint16_t code) {
  Bytes out;
  appendU16(out, code);
  return out;
}

// Runs once header_ holds the whole header, 2, 4 or 10 bytes, and checks it before the payload is
// touched. On success feed is switched from collecting header bytes to taking left_ bytes of
// payload.
base::MaybeError FrameDecoder::startFrame() {
  std::uint8_t b0 = header_[0];
  std::uint8_t b1 = header_[1];
  fin_ = (b0 & 0x80) != 0;
  // These bits belong to extensions, and checkUpgradeResponse refuses a server that turns one on.
  if ((b0 & 0x70) != 0) return base::Error("кадр с битами расширений, которые не согласованы");
  auto op = static_cast<Opcode>(b0 & 0x0F);
  std::uint64_t len = b1 & 0x7F;
  if (len == 126) {
    len = readU16(header_, 2);
  } else if (len == 127) {
    len = 0;
    for (std::size_t i = 2; i < 10; ++i) len = (len << 8) | header_[i];
    if ((len >> 63) != 0) return base::Error("длина кадра больше 2^63");
  }
  switch (op) {
    case Opcode::Continuation:
      // Control frames may come between the fragments of a message, so their case leaves
      // inMessage_ alone.
      if (!inMessage_) return base::Error("продолжение без начала сообщения");
      break;
    case Opcode::Text:
    case Opcode::Binary:
      if (inMessage_) return base::Error("новое сообщение до конца прежнего");
      inMessage_ = true;
      break;
    case Opcode::Close:
    case Opcode::Ping:
    case Opcode::Pong:
      if (!fin_) return base::Error("управляющий кадр разбит на части");
      // A control frame's length fits the first length field; a longer field
      // is the mark of a longer frame, whatever it says.
      if (len > kMaxControl || (b1 & 0x7F) > kMaxControl) return base::Error("управляющий кадр длиннее 125 байт");
      control_.clear();
      break;
    default:
      return base::Error("неизвестный код кадра " + std::to_string(b0 & 0x0F));
  }
  opcode_ = op;
  left_ = len;
  inFrame_ = true;
  headerHave_ = 0;
  return std::nullopt;
}

// Each pass takes either one header byte or as much payload as is at hand. Events added before an
// error stay in the list, so the caller may find valid ones beside the returned error.
base::MaybeError FrameDecoder::feed(ByteView in, std::vector<Event>& events) {
  if (failed_) return failed_;
  auto fail = [&](const base::Error& e) {
    failed_ = e.wrap("кадр WebSocket");
    return failed_;
  };
  std::size_t at = 0;
  while (at < in.size()) {
    if (closed_) return fail(base::Error("данные после кадра закрытия"));
    if (!inFrame_) {
      // Bytes are taken singly because the header's size is known only from its second byte.
      header_[headerHave_++] = in[at++];
      if (headerHave_ < 2) continue;
      // The server never masks; a masked frame means we are not talking to one.
      if ((header_[1] & 0x80) != 0) return fail(base::Error("сервер прислал маскированный кадр"));
      std::size_t lenCode = header_[1] & 0x7F;
      std::size_t need = lenCode == 126 ? 4 : lenCode == 127 ? 10 : 2;
      if (headerHave_ < need) continue;
      if (auto err = startFrame()) return fail(*err);
    } else {
      // The minimum is taken in 64 bits before the cast: left_ may exceed size_t on a 32-bit
      // platform, but the bytes at hand never do.
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, in.size() - at));
      if (isControl(opcode_)) {
        control_.insert(control_.end(), in.begin() + static_cast<std::ptrdiff_t>(at),
                        in.begin() + static_cast<std::ptrdiff_t>(at + take));
      } else if (take > 0) {
        Event e;
        // Data is passed on at once, so a huge frame never has to fit in the decoder's memory.
        e.data = in.subspan(at, take);
        events.push_back(std::move(e));
      }
      at += take;
      left_ -= take;
    }
    // A frame without payload falls through here in the pass that finished its header; waiting for
    // another byte would hold back an empty Ping until more input came.
    if (!inFrame_ || left_ > 0) continue;

    // The frame is complete.
    inFrame_ = false;
    if (!isControl(opcode_)) {
      // The end of a message produces no event, so neither its boundaries nor the difference
      // between text and binary reach the caller.
      if (fin_) inMessage_ = false;
      continue;
    }
    Event e;
    e.control = control_;
    if (opcode_ == Opcode::Ping) e.kind = Event::Kind::Ping;
    if (opcode_ == Opcode::Pong) e.kind = Event::Kind::Pong;
    if (opcode_ == Opcode::Close) {
      // A Close payload is either empty, which leaves closeCode unset, or starts with a two-byte
      // code; text after the code stays in control.
      if (control_.size() == 1) return fail(base::Error("кадр закрытия с одним байтом"));
      e.kind = Event::Kind::Close;
      if (control_.size() >= 2) {
        e.closeCode = readU16(control_, 0);
        if (!sendableCloseCode(*e.closeCode)) {
          return fail(base::Error("кадр закрытия с недопустимым кодом " + std::to_string(*e.closeCode)));
        }
      }
      closed_ = true;
    }
    events.push_back(std::move(e));
  }
  return std::nullopt;
}

}  // namespace core::ws
