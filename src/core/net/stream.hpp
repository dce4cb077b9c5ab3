#pragma once

#include <cstddef>

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

#include "core/bytes.hpp"

// A byte stream as every layer of the core sees it: a TCP socket, TLS over
// it, WebSocket over that, a VLESS connection, a Mux.Cool sub-connection.
// Errors surface as boost::system::system_error from the awaitables; a
// connection's task catches them and ends only that connection.
namespace core {

namespace asio = boost::asio;

class Stream {
 public:
  virtual ~Stream() = default;

  // Some bytes into `into`; 0 once the peer has finished sending.
  virtual asio::awaitable<std::size_t> readSome(asio::mutable_buffer into) = 0;
  // Whether bytes or the end of the stream have arrived, so that readSome
  // would not wait. A caller that is told no can let go of its buffer and
  // call waitReadable before anything else runs on the thread. A layer that
  // cannot tell says yes, and readSome then does the waiting.
  virtual bool readable() { return true; }
  // Returns once the stream has become readable.
  virtual asio::awaitable<void> waitReadable() { co_return; }
  // All of `data`. At most one write is in progress at a time.
  virtual asio::awaitable<void> write(asio::const_buffer data) = 0;
  // Tells the peer nothing more will come, where the layer can say so
  // without closing the other direction.
  virtual void finishWrite() {}
  // Ends the stream at once; pending reads and writes complete with an error.
  virtual void close() = 0;
  // Ends the stream because this side failed. A layer that can tell its peer
  // so (a mux sub-connection's End with the error bit) does; the others close.
  virtual void abort() { close(); }
};

inline asio::const_buffer bufferOf(ByteView bytes) { return asio::buffer(bytes.data(), bytes.size()); }

}  // namespace core
