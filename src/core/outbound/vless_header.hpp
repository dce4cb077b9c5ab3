#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "core/address.hpp"
#include "core/bytes.hpp"

// The VLESS request header the client sends first and the response header the
// server puts in front of the downlink.
namespace core::vless {

using UserId = std::array<std::uint8_t, 16>;

// The user id from its text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (hex
// digits in either case). Anything else is refused: the server would only
// reject the connection later with no reason given.
base::Result<UserId> parseUserId(std::string_view text);

enum class Command : std::uint8_t { Tcp = 1, Udp = 2 };

// Version 0, the id, no addons, the command, the port, then the address.
base::Result<Bytes> requestHeader(const UserId& id, Command command, const Address& host, std::uint16_t port);

// The header that turns the connection into a Mux.Cool carrier: the command
// ends the header, the server knows the destination itself.
Bytes muxRequestHeader(const UserId& id);

// Reads the response header from the downlink as it arrives; the first bytes
// of data may come in the same read.
class ResponseReader {
 public:
  struct Progress {
    bool done = false;
    // Bytes of this read that belonged to the header: all of them while not
    // done; once done, whatever follows is data.
    std::size_t consumed = 0;
  };

  base::Result<Progress> feed(ByteView in);

 private:
  enum class Stage { Version, AddonsLength, Addons, Done };
  Stage stage_ = Stage::Version;
  std::size_t addonsLeft_ = 0;
};

}  // namespace core::vless
