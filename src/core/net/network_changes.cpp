#include "core/net/network_changes.hpp"

namespace core {

void NetworkChanges::note(const std::string& key, bool present) {
  // The routes are not listed when the watch starts: a route first heard of
  // was, until now, the opposite of what it is.
  auto [it, fresh] = routes_.try_emplace(key, Route{!present, present});
  if (!fresh) it->second.now = present;
}

bool NetworkChanges::take() {
  bool changed = lost_;
  lost_ = false;
  for (auto it = routes_.begin(); it != routes_.end();) {
    changed = changed || it->second.before != it->second.now;
    // A route that is gone matters only until the change was taken.
    if (!it->second.now) {
      it = routes_.erase(it);
    } else {
      it->second.before = true;
      ++it;
    }
  }
  return changed;
}

}  // namespace core
