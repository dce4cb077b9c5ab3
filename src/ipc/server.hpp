#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
  // Each connection holds a thread and up to maxLine bytes. The desktop
  // program opens one per request and closes it after the reply, so a handful
  // are open at a time; the cap keeps what any local user can make the
  // service hold bounded.
  std::size_t maxConnections = 64;
  // Answering a connection turned away must not hold up the accept loop.
  std::chrono::milliseconds refuse{std::chrono::seconds(1)};
};

inline constexpr const char* kMalformed = "команда не разобрана";
inline constexpr const char* kBusy = "служба занята: слишком много соединений";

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
  // What the server knows of a connection it serves.
  struct Live {
    // When it began to wait for its next request line, in the order of
    // waits; 0 while a request is being handled. Waiting starts as the reply
    // is written, because the peer may ask again as soon as it has it.
    std::uint64_t waitingSince = 0;
    // Blocked reading a line, so closing it to make room must wake it; a
    // connection still writing its reply notices on its own once it is done.
    bool reading = false;
    // Closed to make room; a line it read meanwhile is not handled.
    bool evicted = false;
    // Its thread has not looked at it yet: a request may be waiting unread,
    // so it is closed to make room only once its peer has left.
    bool fresh = true;
  };

  // Makes room for one more connection: at the cap, connections whose peer
  // has left are closed, or else the one that has waited longest for a
  // request. False when every connection is handling a request, and the new
  // one is turned away.
  bool admit(platform::Conn* conn);
  void evict(platform::Conn* conn, Live& live);
  void serveConn(std::unique_ptr<platform::Conn> conn, const Dispatcher& dispatch);
  // The connection's thread is about to read the next line; false when the
  // connection was closed to make room.
  bool toRead(platform::Conn* conn);
  // A line has been read and is about to be handled; false as above.
  bool toHandle(platform::Conn* conn);
  // The request is answered and the reply about to be written.
  void toReply(platform::Conn* conn);
  void forget(platform::Conn* conn);
  void finished();

  journal::Journal& journal_;
  Limits limits_;
  std::mutex mu_;
  std::condition_variable done_;
  std::map<platform::Conn*, Live> live_;
  std::uint64_t waits_ = 0;
  std::size_t running_ = 0;
};

}  // namespace ipc
