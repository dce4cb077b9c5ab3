#include "core/routing/sniff.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "base/text.hpp"

namespace core::sniff {
namespace {

constexpr std::size_t kMaxNameLength = 255;

Sniffed needMore() { return {Outcome::needMore, {}}; }
Sniffed none() { return {Outcome::none, {}}; }

// A host name as routing compares it; anything with other characters (spaces,
// control bytes, UTF-8, brackets) is no name to route by.
Sniffed foundName(std::string_view raw) {
  if (raw.empty() || raw.size() > kMaxNameLength) return none();
  std::string name;
  name.reserve(raw.size());
  for (char c : raw) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      allowed = true;
    }
    if (!allowed) return none();
    name += c;
  }
  return {Outcome::found, std::move(name)};
}

// ---- HTTP ----

constexpr std::array<std::string_view, 9> kMethods = {"GET ",     "POST ",    "HEAD ",  "PUT ",  "DELETE ",
                                                      "OPTIONS ", "CONNECT ", "PATCH ", "TRACE "};

// "a.com:8080" -> "a.com", "[::1]:80" -> "::1" (refused later as no name);
// a bare IPv6 address has several colons and stays whole.
std::string_view hostWithoutPort(std::string_view value) {
  if (!value.empty() && value.front() == '[') {
    std::size_t close = value.find(']');
    return close == std::string_view::npos ? std::string_view() : value.substr(1, close - 1);
  }
  std::size_t colon = value.find(':');
  if (colon != std::string_view::npos && value.find(':', colon + 1) == std::string_view::npos)
    return value.substr(0, colon);
  return value;
}

// ---- TLS ----

constexpr std::uint8_t kRecordHandshake = 0x16;
constexpr std::uint8_t kHandshakeClientHello = 0x01;
constexpr std::size_t kRecordHeader = 5;
constexpr std::size_t kMaxRecordPayload = 1 << 14;
constexpr std::uint16_t kExtensionServerName = 0;
// encrypted_client_hello, and the drafts' encrypted_server_name before it.
constexpr std::uint16_t kExtensionEncryptedHello = 0xfe0d;
constexpr std::uint16_t kExtensionEncryptedName = 0xffce;
constexpr std::uint8_t kServerNameHost = 0;

// Reads big-endian fields from a fixed range; every read checks what is left
// and a failed read leaves the reader failed.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  std::size_t left() const { return data_.size() - pos_; }

  std::optional<std::uint32_t> number(std::size_t width) {
    if (width > left()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<std::uint8_t>(data_[pos_ + i]);
    pos_ += width;
    return v;
  }

  std::optional<std::string_view> bytes(std::size_t count) {
    if (count > left()) return std::nullopt;
    std::string_view out = data_.substr(pos_, count);
    pos_ += count;
    return out;
  }

  // A block that starts with its length in `width` bytes.
  std::optional<std::string_view> block(std::size_t width) {
    auto length = number(width);
    if (!length) return std::nullopt;
    return bytes(*length);
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

Sniffed serverName(std::string_view list) {
  Reader r(list);
  auto names = r.block(2);
  if (!names) return none();
  Reader entries(*names);
  while (entries.left() > 0) {
    auto type = entries.number(1);
    auto name = entries.block(2);
    if (!type || !name) return none();
    if (*type == kServerNameHost) return foundName(*name);
  }
  return none();
}

Sniffed clientHelloName(std::string_view body) {
  Reader r(body);
  if (!r.bytes(2) || !r.bytes(32)) return none();  // version, random
  auto session = r.block(1);
  auto ciphers = r.block(2);
  auto compression = r.block(1);
  if (!session || session->size() > 32 || !ciphers || ciphers->empty() || ciphers->size() % 2 != 0 || !compression ||
      compression->empty())
    return none();
  auto extensions = r.block(2);
  if (!extensions) return none();
  Reader ext(*extensions);
  Sniffed found = none();
  bool nameSeen = false;
  bool hidden = false;
  // All of them: the encrypted hello may come after the server name.
  while (ext.left() > 0) {
    auto type = ext.number(2);
    auto data = ext.block(2);
    if (!type || !data) break;
    if (*type == kExtensionServerName && !nameSeen) {
      nameSeen = true;
      found = serverName(*data);
    }
    if (*type == kExtensionEncryptedHello || *type == kExtensionEncryptedName) hidden = true;
  }
  found.encryptedHello = hidden;
  return found;
}

}  // namespace

Sniffed sniffHttp(std::string_view in) {
  bool method = false;
  for (std::string_view m : kMethods) {
    if (in.size() < m.size()) {
      if (m.substr(0, in.size()) == in) return needMore();
    } else if (in.substr(0, m.size()) == m) {
      method = true;
      break;
    }
  }
  if (!method) return none();
  bool requestLine = true;
  while (true) {
    std::size_t end = in.find('\n');
    if (end == std::string_view::npos) return needMore();
    std::string_view line = in.substr(0, end);
    in.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (requestLine) {
      if (line.size() < 9) return none();
      std::string_view version = line.substr(line.size() - 9);
      if (version != " HTTP/1.1" && version != " HTTP/1.0") return none();
      requestLine = false;
      continue;
    }
    if (line.empty()) return none();  // end of the head without a Host
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return none();
    if (text::equalsIgnoreCase(line.substr(0, colon), "host"))
      return foundName(hostWithoutPort(text::trimBlanks(line.substr(colon + 1))));
  }
}

Sniffed sniffTls(std::string_view in) {
  // The handshake message may be cut into several records; gather its bytes.
  std::string handshake;
  std::optional<std::size_t> messageSize;
  while (!messageSize || handshake.size() < *messageSize) {
    Reader header(in.substr(0, kRecordHeader));
    auto type = header.number(1);
    auto major = header.number(1);
    auto minor = header.number(1);
    auto length = header.number(2);
    if ((type && *type != kRecordHandshake) || (major && *major != 3) || (minor && *minor > 4) ||
        (length && (*length == 0 || *length > kMaxRecordPayload)))
      return none();
    if (!length || in.size() < kRecordHeader + *length) {
      // An unfinished first record can still show that this is no ClientHello.
      if (handshake.empty() && in.size() > kRecordHeader &&
          static_cast<std::uint8_t>(in[kRecordHeader]) != kHandshakeClientHello)
        return none();
      return needMore();
    }
    handshake.append(in.substr(kRecordHeader, *length));
    in.remove_prefix(kRecordHeader + *length);
    // The message type is known from its first byte, however short the record.
    if (static_cast<std::uint8_t>(handshake[0]) != kHandshakeClientHello) return none();
    if (!messageSize && handshake.size() >= 4) {
      Reader r(handshake);
      if (r.number(1) != kHandshakeClientHello) return none();
      messageSize = 4 + *r.number(3);
    }
  }
  return clientHelloName(std::string_view(handshake).substr(4, *messageSize - 4));
}

Sniffed sniffHost(std::string_view firstBytes, bool http, bool tls) {
  bool wantMore = false;
  for (auto [enabled, sniffer] : {std::pair{http, &sniffHttp}, std::pair{tls, &sniffTls}}) {
    if (!enabled) continue;
    Sniffed s = sniffer(firstBytes);
    if (s.outcome == Outcome::found || s.encryptedHello) return s;
    if (s.outcome == Outcome::needMore) wantMore = true;
  }
  return wantMore ? needMore() : none();
}

}  // namespace core::sniff
