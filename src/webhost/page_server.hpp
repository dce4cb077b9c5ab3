#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

// The page's own HTTP server: the embedded assets on 127.0.0.1 at a port the
// system chooses, nothing else. A host may add one WebSocket endpoint on the
// same listener and its start-up scripts to every document served.
namespace webhost {

// One WebSocket connection of a page. Safe to use from any thread, also after
// the connection or the server has gone (then it does nothing).
class Channel {
 public:
  virtual ~Channel() = default;
  // One text message.
  virtual void send(std::string text) = 0;
  // Closes with the WebSocket close code and reason once what was sent before
  // has gone out.
  virtual void close(std::uint16_t code, std::string reason) = 0;
};

// What a host adds to the server. Every call comes on the server's thread.
class Extension {
 public:
  virtual ~Extension() = default;
  // Put at the start of every HTML document served, in this order.
  virtual std::vector<std::string> startScripts() = 0;
  // The path of the WebSocket endpoint, "/socket".
  virtual std::string_view socketPath() = 0;
  // Whether the handshake for `target` (path and query) with this Origin
  // header goes ahead; otherwise it is answered 403.
  virtual bool admit(std::string_view target, std::string_view origin) = 0;
  virtual void opened(std::shared_ptr<Channel> channel) = 0;
  // One text message of at most kMaxMessage bytes. A larger one or a binary
  // one closes the connection without reaching the host.
  virtual void received(const std::shared_ptr<Channel>& channel, std::string text) = 0;
  virtual void closed(const std::shared_ptr<Channel>& channel) = 0;
};

inline constexpr std::size_t kMaxMessage = 1 << 20;

class PageServer {
 public:
  // The extension, when given, must outlive the server.
  explicit PageServer(Extension* extension = nullptr);
  // Stops the server's thread and closes every connection.
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Listens on 127.0.0.1:0 and serves from a thread of its own; answers the
  // page address "http://127.0.0.1:PORT/".
  base::Result<std::string> start();
  // "http://127.0.0.1:PORT", the Origin the page's own requests carry; empty
  // before start().
  const std::string& origin() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace webhost
