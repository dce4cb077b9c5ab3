#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "core/net/clock.hpp"
#include "core/net/deadline.hpp"
#include "core/net/operations.hpp"
#include "core/net/resolve.hpp"
#include "core/net/physical_interface.hpp"
#include "core/net/stream.hpp"
#include "core/target.hpp"

namespace core {

// What every outbound connection of an instance shares.
struct DialOptions {
  std::uint32_t socketMark = 0;
  int keepAliveIdle = 0;  // seconds; 0 leaves the system's value
  int keepAliveInterval = 0;
  std::function<void(std::string_view)> warn;
  // The instance's operations, which its close ends; nullptr outside an
  // instance.
  Operations* operations = nullptr;
  Clock* clock = &systemClock();
  // Names of the instance's own connections; nullptr: the system's resolver.
  std::shared_ptr<NameResolver> names;
  // Windows, while the adapter routes everything into itself: the interface
  // every socket is bound to before it connects. A socket that cannot be
  // bound is not used, since it would loop back into the adapter. The
  // adapter entry point hands the same object to openAdapter
  // (AdapterSettings::physical), which fills it in.
  std::shared_ptr<PhysicalInterface> physical;
};

// Resolves the host (see resolve.hpp) and connects to its addresses in turn,
// every socket marked before it connects; the whole dial gives up after
// `limit`, and at once when the instance closes.
asio::awaitable<asio::ip::tcp::socket> dialTcp(const Target& target, const DialOptions& options, Clock::Duration limit);

// Registers closing `stream` with the instance's operations for as long as
// the result lives, and bounds it by `limit`: for a handshake on a stream
// that is not yet handed on.
class StreamGuard {
 public:
  StreamGuard(const asio::any_io_executor& ex, Stream& stream, const DialOptions& options, Clock::Duration limit);
  bool expired() const { return deadline_.expired(); }

 private:
  Deadline deadline_;
  std::optional<Operations::Registration> registration_;
};

}  // namespace core
