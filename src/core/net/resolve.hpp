#pragma once

#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/net/operations.hpp"
#include "core/net/stream.hpp"

namespace core {

// Answers names for the core's own connections where the system's resolver
// must not: with the adapter up, its queries would go into the adapter or
// leave past the tunnel. The instance's DNS client.
class NameResolver {
 public:
  virtual ~NameResolver() = default;
  // The addresses of `name` (never a literal); `operations` ends the wait.
  // Throws when there are none or the wait was ended.
  virtual asio::awaitable<std::vector<asio::ip::address>> resolve(const std::string& name, Operations* operations) = 0;
};

// The addresses of a host for a port: a literal address at once, a name
// through `names` when given, else through the system resolver. The resolver's call cannot be interrupted, so
// it runs on a thread of its own that owns everything it touches: a cancel
// (through `operations`) ends the wait at once, and a late answer is dropped.
// Throws on failure or cancel.
asio::awaitable<std::vector<asio::ip::tcp::endpoint>> resolveHost(const std::string& host, std::uint16_t port,
                                                                  Operations* operations,
                                                                  NameResolver* names = nullptr);

}  // namespace core
