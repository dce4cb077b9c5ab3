/*
 * Builds the headers that open a VLESS connection and reads the one the server answers with. Both
 * requests begin with the same version, user id and empty addons; the mux one ends after its
 * command byte, while the other goes on with port and address. The response reader keeps its stage
 * between calls, so the answer may arrive in pieces of any size.
 */
#include "core/outbound/vless_header.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace core::vless {
namespace {

constexpr std::uint8_t kVersion = 0;
constexpr std::uint8_t kCommandMux = 3;

void appendPrefix(Bytes& out, const UserId& id) {
  out.push_back(kVersion);
  out.insert(out.end(), id.begin(), id.end());
  out.push_back(0);  // no addons
}

}  // namespace

base::Result<UserId> parseUserId(std::string_view text) {
  const base::Error bad(
      "идентификатор пользователя не UUID вида "
      "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx");
  if (text.size() != 36) return bad;
  UserId id{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dashPlace = i == 8 || i == 13 || i == 18 || i == 23;
    if (dashPlace) {
      if (text[i] != '-') return bad;
      continue;
    }
    int d = text::hexValue(text[i]);
    if (d < 0) return bad;
    // The first digit of a pair fills the high half of a byte, the second the low half: "4f" gives
    // 0x40, then 0x4f. Of the 36 characters 4 are dashes, so n / 2 runs from 0 to 15.
    if (n % 2 == 0) {
      id[n / 2] = static_cast<std::uint8_t>(d << 4);
    } else {
      id[n / 2] = static_cast<std::uint8_t>(id[n / 2] | d);
    }
    ++n;
  }
  return id;
}

base::Result<Bytes> requestHeader(const UserId& id, Command command, const Address& host, std::uint16_t port) {
  Bytes out;
  appendPrefix(out, id);
  out.push_back(static_cast<std::uint8_t>(command));
  appendU16(out, port);
  if (auto err = appendAddress(out, host)) return err->wrap("заголовок VLESS");
  return out;
}

Bytes muxRequestHeader(const UserId& id) {
  Bytes out;
  appendPrefix(out, id);
  out.push_back(kCommandMux);
  return out;
}

base::Result<ResponseReader::Progress> ResponseReader::feed(ByteView in) {
  std::size_t at = 0;
  while (stage_ != Stage::Done && at < in.size()) {
    switch (stage_) {
      case Stage::Version:
        if (in[at] != kVersion) {
          return base::Error("сервер VLESS ответил версией " + std::to_string(in[at]) + " вместо 0");
        }
        stage_ = Stage::AddonsLength;
        ++at;
        break;
      case Stage::AddonsLength:
        addonsLeft_ = in[at];
        stage_ = addonsLeft_ == 0 ? Stage::Done : Stage::Addons;
        ++at;
        break;
      case Stage::Addons: {
        // Addons are skipped unread, as far as this piece reaches: with 5 left and 3 bytes here, 2
        // remain for the next feed.
        std::size_t take = std::min(addonsLeft_, in.size() - at);
        addonsLeft_ -= take;
        at += take;
        if (addonsLeft_ == 0) stage_ = Stage::Done;
        break;
      }
      case Stage::Done:
        break;
    }
  }
  // The count tells the caller where the header stopped: for two zero bytes followed by data it is
  // 2, and the data is left untouched.
  return Progress{stage_ == Stage::Done, at};
}

}  // namespace core::vless
