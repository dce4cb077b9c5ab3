#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/net/dial.hpp"
#include "core/net/resolve.hpp"
#include "core/target.hpp"

namespace core::dns {

// Asks the document's DNS servers, in order, over UDP from sockets marked
// like every socket of the instance, for A and AAAA at once. A server that
// does not answer within `limit`, or answers with a failure, passes the
// question to the next; a name the server says does not exist ends the
// lookup. There is no fallback to the system's resolver: with the adapter up
// it would loop into the adapter or leak past the tunnel.
//
// Answers are kept for their TTL (at most an hour) in a small cache; when it
// is full, the entry nearest its end makes room.
class Client final : public NameResolver {
 public:
  static constexpr std::size_t kCacheSize = 256;
  static constexpr auto kDefaultLimit = std::chrono::seconds(2);

  Client(std::vector<Target> servers, DialOptions options, Clock::Duration limit = kDefaultLimit);

  asio::awaitable<std::vector<asio::ip::address>> resolve(const std::string& name, Operations* operations) override;

 private:
  struct Cached {
    std::vector<asio::ip::address> addresses;
    Clock::TimePoint until;
  };
  struct Outcome {
    std::vector<asio::ip::address> addresses;
    std::uint32_t ttl = 0;
    bool nameError = false;  // the server says the name does not exist
  };

  asio::awaitable<Outcome> ask(const Target& server, const std::string& name, Operations* operations);
  void remember(const std::string& key, const Outcome& outcome);

  std::vector<Target> servers_;
  DialOptions options_;
  Clock::Duration limit_;
  std::map<std::string, Cached> cache_;
};

}  // namespace core::dns
