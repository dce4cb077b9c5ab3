#pragma once

#include <list>

#include "core/net/stream.hpp"

namespace core {

// The connections an instance serves, so that closing the instance can end
// every one of them at once.
class LiveConnections {
 public:
  struct Entry {
    Stream* client = nullptr;
    Stream* upstream = nullptr;
  };
  using Handle = std::list<Entry>::iterator;

  Handle add(Stream* client) { return entries_.insert(entries_.end(), Entry{client, nullptr}); }
  void remove(Handle h) { entries_.erase(h); }
  void closeAll() {
    closing_ = true;
    for (auto& e : entries_) {
      e.client->close();
      if (e.upstream) e.upstream->close();
    }
  }
  // Breaks off every connection, both ways, while new ones are still taken:
  // their clients see them fail at once, whatever was still on its way to
  // them, and make new ones.
  void endConnections() {
    for (auto& e : entries_) {
      e.client->abort();
      if (e.upstream) e.upstream->abort();
    }
  }
  bool closing() const { return closing_; }

 private:
  std::list<Entry> entries_;
  bool closing_ = false;
};

}  // namespace core
