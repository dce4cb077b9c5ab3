#pragma once

#include <mutex>

#include "common/proto.hpp"

namespace tunnel {

// Owns the tunnel and everything about it. Status is answered from a snapshot
// guarded by its own lock, so that it never waits behind a running attempt.
class Manager {
 public:
  proto::Status Status();

 private:
  std::mutex snapMu_;
  proto::Status snapshot_;
};

}  // namespace tunnel
