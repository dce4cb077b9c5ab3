#pragma once

#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "base/error.hpp"

namespace core {

// The system's notices of a changed way out (NetworkChanges decides what
// counts), one backend per system.
class NetworkWatch {
 public:
  virtual ~NetworkWatch() = default;
  // Ends the watch; no call of `changed` follows. The object must live until
  // the I/O context has run its last handler.
  virtual void stop() = 0;
};

// Starts watching on `io`; `changed` runs on its thread once per change.
base::Result<std::unique_ptr<NetworkWatch>> watchNetwork(boost::asio::io_context& io, std::function<void()> changed);

}  // namespace core
