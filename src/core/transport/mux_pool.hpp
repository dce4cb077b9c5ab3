#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/net/clock.hpp"
#include "core/net/datagrams.hpp"
#include "core/net/stream.hpp"
#include "core/target.hpp"
#include "core/transport/mux_frame.hpp"

namespace core::mux {

class Carrier;

// Mux.Cool on the client side: sub-connections share underlying connections,
// at most `concurrency` live ones each and 128 over a connection's life; a
// new underlying connection is dialled when all are full, and one left
// without sub-connections for 16 seconds is closed.
//
// The protocol has no flow control: while one sub-connection holds its fill
// of downlink, the underlying connection is not read for any of them. A
// sub-connection whose reader leaves it full for `slowReaderLimit` is ended
// with an error so that its siblings move on.
class Pool {
 public:
  // Dials an underlying connection, already announced as a mux carrier.
  using Dial = std::function<asio::awaitable<std::unique_ptr<Stream>>()>;

  Pool(Dial dial, int concurrency, Clock& clock = systemClock(),
       std::chrono::steady_clock::duration slowReaderLimit = std::chrono::seconds(5))
      : dial_(std::move(dial)),
        concurrency_(concurrency > 0 ? concurrency : 8),
        clock_(clock),
        slowReaderLimit_(slowReaderLimit) {}
  ~Pool();

  // A sub-connection to the target with the first bytes on their way.
  asio::awaitable<std::unique_ptr<Stream>> open(const Target& target, ByteView first);
  // A UDP sub-connection to the target. With a global id it is XUDP: the
  // server keeps the flow by the id, and every datagram carries its address
  // both ways. A server that knows no XUDP skips both and carries the
  // datagrams to and from the target alone.
  asio::awaitable<std::unique_ptr<Datagrams>> openUdp(const Target& target, std::optional<GlobalId> globalId);
  // Closes every underlying connection; their sub-connections end with an
  // error, and the pool opens no more.
  void closeAll();
  // Closes every underlying connection as closeAll does, but opens new ones
  // for later sub-connections.
  void closeCarriers();

 private:
  // A connection with room for one more sub-connection, dialled when none has.
  asio::awaitable<std::shared_ptr<Carrier>> carrier();

  Dial dial_;
  int concurrency_;
  Clock& clock_;
  std::chrono::steady_clock::duration slowReaderLimit_;
  std::vector<std::shared_ptr<Carrier>> carriers_;
  bool closed_ = false;
};

}  // namespace core::mux
