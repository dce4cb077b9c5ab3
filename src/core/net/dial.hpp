#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "core/net/stream.hpp"
#include "core/target.hpp"

namespace core {

struct DialOptions {
  std::uint32_t socketMark = 0;
  int keepAliveIdle = 0;  // seconds; 0 leaves the system's value
  int keepAliveInterval = 0;
  std::function<void(std::string_view)> warn;
};

// Resolves the host with the system resolver (a literal address needs none)
// and connects to its addresses in turn, every socket marked before it
// connects; the whole dial gives up after `limit`.
asio::awaitable<asio::ip::tcp::socket> dialTcp(const Target& target, const DialOptions& options,
                                               std::chrono::steady_clock::duration limit);

}  // namespace core
