#include "ipc/server.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include "ipc/line_reader.hpp"

namespace ipc {

base::MaybeError write(platform::Conn& conn, const proto::Reply& reply, std::chrono::milliseconds limit) {
  std::string line = proto::encode(reply);
  line += '\n';
  return conn.writeAll(line, platform::deadlineAfter(limit));
}

Server::~Server() {
  std::unique_lock lock(mu_);
  for (auto& entry : live_) entry.first->interrupt();
  done_.wait(lock, [&] { return running_ == 0; });
}

void Server::forget(platform::Conn* conn) {
  std::lock_guard lock(mu_);
  live_.erase(conn);
  done_.notify_all();
}

void Server::finished() {
  std::lock_guard lock(mu_);
  if (--running_ == 0) done_.notify_all();
}

bool Server::admit(platform::Conn* conn) {
  std::unique_lock lock(mu_);
  if (live_.size() >= limits_.maxConnections) {
    // One closed earlier and still ending makes the room by itself.
    if (std::none_of(live_.begin(), live_.end(), [](const auto& l) { return l.second.evicted; })) {
      // Clients that came and went in a burst may not have been noticed by
      // their threads yet; they make the room before anyone still there loses
      // a connection.
      bool left = false;
      auto oldest = live_.end();
      for (auto it = live_.begin(); it != live_.end(); ++it) {
        const Live& l = it->second;
        if (l.waitingSince == 0 && !l.fresh) continue;
        if (it->first->peerLeft()) {
          evict(it->first, it->second);
          left = true;
        } else if (l.waitingSince != 0 && (oldest == live_.end() || l.waitingSince < oldest->second.waitingSince)) {
          oldest = it;
        }
      }
      if (!left) {
        if (oldest == live_.end()) return false;
        evict(oldest->first, oldest->second);
      }
    }
    // A closed connection ends at once: it was waiting for a line or writing
    // a reply, not waiting for the dispatcher.
    done_.wait(lock, [&] { return live_.size() < limits_.maxConnections; });
  }
  live_.emplace(conn, Live{});
  ++running_;
  return true;
}

void Server::evict(platform::Conn* conn, Live& live) {
  live.evicted = true;
  if (live.reading) conn->interrupt();
}

bool Server::toRead(platform::Conn* conn) {
  std::lock_guard lock(mu_);
  Live& l = live_.at(conn);
  if (l.waitingSince == 0) l.waitingSince = ++waits_;
  l.reading = true;
  l.fresh = false;
  return !l.evicted;
}

bool Server::toHandle(platform::Conn* conn) {
  std::lock_guard lock(mu_);
  Live& l = live_.at(conn);
  l.waitingSince = 0;
  l.reading = false;
  return !l.evicted;
}

void Server::toReply(platform::Conn* conn) {
  std::lock_guard lock(mu_);
  live_.at(conn).waitingSince = ++waits_;
}

base::MaybeError Server::Serve(const std::string& name, Dispatcher dispatch, common::StopSignal& stop) {
  auto listener = platform::listenLocal(name);
  if (!listener) return listener.error().wrap("канал не поднялся");
  journal_.add(journal::kInfo, "канал связи поднят: " + name);

  std::atomic<bool> serving{true};
  std::thread closer([&] {
    while (serving) {
      if (stop.waitFor(std::chrono::milliseconds(50))) {
        (*listener)->close();
        return;
      }
    }
  });

  base::MaybeError result;
  for (;;) {
    auto conn = (*listener)->accept();
    if (!conn) {
      if (!stop.raised()) result = conn.error();
      break;
    }
    if (!admit(conn->get())) {
      write(**conn, proto::Reply{.OK = false, .Error = kBusy}, limits_.refuse);
      continue;
    }
    std::thread([this, c = std::move(*conn), dispatch]() mutable { serveConn(std::move(c), dispatch); }).detach();
  }
  serving = false;
  closer.join();
  return result;
}

void Server::serveConn(std::unique_ptr<platform::Conn> conn, const Dispatcher& dispatch) {
  LineReader reader(*conn, limits_.maxLine);
  std::string line;
  while (toRead(conn.get())) {
    auto outcome = reader.next(line, platform::deadlineAfter(limits_.idle));
    if (!toHandle(conn.get()) || outcome == LineReader::Outcome::Ended) break;
    if (outcome == LineReader::Outcome::TooLong) {
      write(*conn, proto::Reply{.OK = false, .Error = kMalformed}, limits_.write);
      break;
    }
    auto command = proto::decodeCommand(line);
    proto::Reply reply = command ? dispatch(*command) : proto::Reply{.OK = false, .Error = kMalformed};
    toReply(conn.get());
    if (write(*conn, reply, limits_.write)) break;
  }
  forget(conn.get());
  conn.reset();
  finished();
}

}  // namespace ipc
