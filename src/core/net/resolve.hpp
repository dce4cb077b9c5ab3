#pragma once

#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "core/net/operations.hpp"
#include "core/net/stream.hpp"

namespace core {

// The addresses of a host for a port: a literal address at once, a name
// through the system resolver. The resolver's call cannot be interrupted, so
// it runs on a thread of its own that owns everything it touches: a cancel
// (through `operations`) ends the wait at once, and a late answer is dropped.
// Throws on failure or cancel.
asio::awaitable<std::vector<asio::ip::tcp::endpoint>> resolveHost(const std::string& host, std::uint16_t port,
                                                                  Operations* operations);

}  // namespace core
