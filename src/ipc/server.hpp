#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/error.hpp"
#include "common/proto.hpp"
#include "common/stop_signal.hpp"
#include "journal/journal.hpp"
#include "platform/local_channel.hpp"

namespace ipc {

using Dispatcher = std::function<proto::Reply(const proto::Command&)>;

struct Limits {
  std::chrono::milliseconds idle{std::chrono::seconds(600)};  // waiting for the next request line
  std::chrono::milliseconds write{std::chrono::seconds(10)};  // writing one reply
  // No node description comes anywhere near this; a longer line means the
  // peer is not speaking the protocol.
  std::size_t maxLine = 1 << 20;
};

inline constexpr const char* kMalformed = "команда не разобрана";

// Encodes the record, appends a line feed and writes it within the limit.
base::MaybeError write(platform::Conn& conn, const proto::Reply& reply, std::chrono::milliseconds limit);

// The service's side of the control channel: one task per connection, each
// serving request lines in order until the peer closes or falls silent.
class Server {
 public:
  Server(journal::Journal& journal, Limits limits = {}) : journal_(journal), limits_(limits) {}
  // Connections still open are interrupted and waited for, so that nothing
  // outlives the server (the service process normally ends first).
  ~Server();

  // Listens on `name` until `stop` is raised; returns no error after the stop
  // and the accept error otherwise. The dispatcher may run on several
  // connections at once.
  base::MaybeError Serve(const std::string& name, Dispatcher dispatch, common::StopSignal& stop);

 private:
  void serveConn(std::unique_ptr<platform::Conn> conn, const Dispatcher& dispatch);
  void forget(platform::Conn* conn);
  void finished();

  journal::Journal& journal_;
  Limits limits_;
  std::mutex mu_;
  std::condition_variable done_;
  std::set<platform::Conn*> live_;
  std::size_t running_ = 0;
};

}  // namespace ipc
