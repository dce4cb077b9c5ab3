#include "tunnel/manager.hpp"

namespace tunnel {

proto::Status Manager::Status() {
  std::lock_guard lock(snapMu_);
  return snapshot_;
}

}  // namespace tunnel
