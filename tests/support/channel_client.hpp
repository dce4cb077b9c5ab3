#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/proto.hpp"
#include "platform/local_channel.hpp"

namespace testing_support {

// A test's side of the control channel: raw writes and whole reply lines.
class ChannelClient {
 public:
  // Retries for a short while, since the server may still be starting.
  explicit ChannelClient(const std::string& name);

  bool connected() const { return conn_ != nullptr; }
  void send(const std::string& raw);
  // For writes the server may refuse halfway; true when all was written.
  bool trySend(const std::string& raw);
  // The next reply line without its line feed; empty when the server closed
  // the connection or nothing came within the limit.
  std::string readLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Sends one line and decodes the reply.
  proto::Reply ask(const std::string& line);
  // True when the server closes the connection within the limit.
  bool closedByServer(std::chrono::milliseconds limit);

 private:
  std::unique_ptr<platform::Conn> conn_;
  std::string buf_;
};

}  // namespace testing_support
