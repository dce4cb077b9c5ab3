#include "ipc/server.hpp"

#include <atomic>
#include <thread>

#include "ipc/line_reader.hpp"

namespace ipc {
namespace {
platform::Deadline after(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }
}  // namespace

base::MaybeError write(platform::Conn& conn, const proto::Reply& reply, std::chrono::milliseconds limit) {
  std::string line = proto::encode(reply);
  line += '\n';
  return conn.writeAll(line, after(limit));
}

Server::~Server() {
  std::unique_lock lock(mu_);
  for (auto* conn : live_) conn->interrupt();
  done_.wait(lock, [&] { return running_ == 0; });
}

void Server::forget(platform::Conn* conn) {
  std::lock_guard lock(mu_);
  live_.erase(conn);
}

void Server::finished() {
  std::lock_guard lock(mu_);
  if (--running_ == 0) done_.notify_all();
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
    {
      std::lock_guard lock(mu_);
      live_.insert(conn->get());
      ++running_;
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
  for (;;) {
    auto outcome = reader.next(line, after(limits_.idle));
    if (outcome == LineReader::Outcome::Ended) break;
    if (outcome == LineReader::Outcome::TooLong) {
      write(*conn, proto::Reply{.OK = false, .Error = kMalformed}, limits_.write);
      break;
    }
    auto command = proto::decodeCommand(line);
    if (!command) {
      write(*conn, proto::Reply{.OK = false, .Error = kMalformed}, limits_.write);
      continue;
    }
    if (write(*conn, dispatch(*command), limits_.write)) break;
  }
  forget(conn.get());
  conn.reset();
  finished();
}

}  // namespace ipc
