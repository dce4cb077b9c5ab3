#include "ipc/client.hpp"

#include <utility>

namespace ipc {

base::Result<Client> Client::Dial(std::chrono::milliseconds limit) {
  return Dial(platform::controlChannelName(), limit);
}

base::Result<Client> Client::Dial(const std::string& name, std::chrono::milliseconds limit) {
  auto conn = platform::dialLocal(name, limit);
  if (!conn) return conn.error();
  return Client(std::move(*conn));
}

base::Result<proto::Reply> Client::Ask(const proto::Command& command) {
  if (!conn_) return base::Error("канал со службой закрыт");
  std::string line = proto::encode(command);
  line += '\n';
  if (auto err = conn_->writeAll(line, platform::deadlineAfter(kWriteLimit))) return *err;
  auto reply = readLine(platform::deadlineAfter(kReadLimit));
  if (!reply) return reply.error();
  return proto::decodeReply(*reply);
}

base::Result<std::string> Client::readLine(platform::Deadline deadline) {
  constexpr std::size_t kChunk = 4096;
  std::size_t scanned = 0;
  for (;;) {
    std::size_t lf = buf_.find('\n', scanned);
    if (lf != std::string::npos) {
      if (lf > kMaxReply) return base::Error(kReplyTooLong);
      std::string line = buf_.substr(0, lf);
      buf_.erase(0, lf + 1);
      return line;
    }
    scanned = buf_.size();
    if (buf_.size() > kMaxReply) return base::Error(kReplyTooLong);
    std::size_t old = buf_.size();
    buf_.resize(old + kChunk);
    auto n = conn_->readSome(buf_.data() + old, kChunk, deadline);
    buf_.resize(old + (n ? *n : 0));
    if (!n) return n.error();
    if (*n == 0) return base::Error(kNoReply);
  }
}

base::MaybeError Client::Close() {
  conn_.reset();
  buf_.clear();
  return std::nullopt;
}

base::Result<proto::Reply> ask(const proto::Command& command) { return ask(platform::controlChannelName(), command); }

base::Result<proto::Reply> ask(const std::string& channel, const proto::Command& command) {
  auto client = Client::Dial(channel, kDialLimit);
  if (!client) return client.error();
  auto reply = client->Ask(command);
  client->Close();
  return reply;
}

bool tunnelBusy() { return tunnelBusy(platform::controlChannelName()); }

bool tunnelBusy(const std::string& channel) {
  auto reply = ask(channel, proto::Command{.Kind = "status"});
  if (!reply || !reply->Status) return false;
  const auto& phase = reply->Status->Phase;
  return phase == proto::kPhaseOn || phase == proto::kPhaseConnecting;
}

}  // namespace ipc
