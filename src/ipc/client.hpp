#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "common/proto.hpp"
#include "platform/local_channel.hpp"

// The desktop program's side of the control channel: one request line, one
// reply line, then the connection is closed.
namespace ipc {

inline constexpr std::chrono::milliseconds kDialLimit{500};
inline constexpr std::chrono::milliseconds kWriteLimit{std::chrono::seconds(10)};
inline constexpr std::chrono::milliseconds kReadLimit{std::chrono::seconds(30)};
// The service refuses request lines beyond this; a reply line beyond it is
// not the service speaking the protocol, and is never held in full.
inline constexpr std::size_t kMaxReply = 1 << 20;

inline constexpr const char* kReplyTooLong = "ответ службы слишком длинный";
inline constexpr const char* kNoReply = "служба закрыла канал, не ответив";

class Client {
 public:
  // Connects to the service's channel within the limit.
  static base::Result<Client> Dial(std::chrono::milliseconds limit);
  static base::Result<Client> Dial(const std::string& name, std::chrono::milliseconds limit);

  // Writes the command as one line and reads one reply line. Every failure
  // is an error; a reply whose `ok` is false is still a reply.
  base::Result<proto::Reply> Ask(const proto::Command& command);
  base::MaybeError Close();

 private:
  explicit Client(std::unique_ptr<platform::Conn> conn) : conn_(std::move(conn)) {}
  base::Result<std::string> readLine(platform::Deadline deadline);

  std::unique_ptr<platform::Conn> conn_;
  // Bytes read past the reply line; one client serves one request in
  // practice, but a second Ask must not lose them.
  std::string buf_;
};

// Dial within kDialLimit, Ask, and Close whatever Ask answered. Every call has
// its own connection, so callers on any thread share nothing.
base::Result<proto::Reply> ask(const proto::Command& command);
base::Result<proto::Reply> ask(const std::string& channel, const proto::Command& command);

// True when the service answers a status whose phase is "on" or "connecting";
// false on any failure and without a status.
bool tunnelBusy();
bool tunnelBusy(const std::string& channel);

}  // namespace ipc
