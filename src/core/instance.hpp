#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "core/config/config.hpp"
#include "core/net/clock.hpp"
#include "core/tun/tun_entry.hpp"

// A running proxy core: the entry points of one configuration, their
// connections and the outbounds they use, all on one I/O thread of its own.
namespace core {

struct Options {
  // The core's own warnings (a failed dial, a refused request); called from
  // the core's thread.
  std::function<void(std::string_view)> warn;
  // Linux: the mark every outbound socket carries, so that the kill switch
  // lets the core's own traffic through; 0 sets none.
  std::uint32_t socketMark = 0;
  Clock* clock = &systemClock();
  // Makes the adapter of a "tun" entry point; empty: the system's adapter.
  tun::OpenAdapter openAdapter;
};

class Instance {
 public:
  // Prepares the outbounds and routing; a setting they cannot use (a TLS
  // option, a routing rule) is refused here.
  static base::Result<std::unique_ptr<Instance>> create(const config::Config& config, Options options);
  virtual ~Instance() = default;

  // Opens every entry point and returns once all of them listen, or with the
  // first error (nothing stays open then).
  virtual base::MaybeError start() = 0;
  // Closes the entry points, ends every connection and every operation in
  // progress (dials, name lookups, handshakes) and waits for the core's
  // tasks to end: no port stays taken and no task outlives what it uses.
  // Safe twice.
  virtual void close() = 0;
};

}  // namespace core
