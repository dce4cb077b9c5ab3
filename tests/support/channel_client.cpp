#include "support/channel_client.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace testing_support {
namespace {
platform::Deadline after(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }
}  // namespace

ChannelClient::ChannelClient(const std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto conn = platform::dialLocal(name, std::chrono::milliseconds(500));
    if (conn) {
      conn_ = std::move(*conn);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void ChannelClient::send(const std::string& raw) {
  ASSERT_TRUE(conn_);
  auto err = conn_->writeAll(raw, after(std::chrono::seconds(10)));
  ASSERT_FALSE(err) << err->text();
}

bool ChannelClient::trySend(const std::string& raw) {
  return conn_ && !conn_->writeAll(raw, after(std::chrono::seconds(10)));
}

std::string ChannelClient::readLine(std::chrono::milliseconds limit) {
  if (!conn_) return {};
  auto deadline = after(limit);
  for (;;) {
    auto lf = buf_.find('\n');
    if (lf != std::string::npos) {
      std::string line = buf_.substr(0, lf);
      buf_.erase(0, lf + 1);
      return line;
    }
    char chunk[4096];
    auto n = conn_->readSome(chunk, sizeof chunk, deadline);
    if (!n || *n == 0) return {};
    buf_.append(chunk, *n);
  }
}

proto::Reply ChannelClient::ask(const std::string& line) {
  send(line + "\n");
  std::string reply = readLine();
  auto decoded = proto::decodeReply(reply);
  EXPECT_TRUE(decoded.ok()) << "reply: " << reply;
  return decoded ? *decoded : proto::Reply{};
}

bool ChannelClient::closedByServer(std::chrono::milliseconds limit) {
  if (!conn_) return false;
  // A peer that closes with our data still unread may show up as a reset
  // rather than an orderly end; both count, a timeout does not.
  auto deadline = after(limit);
  char c;
  auto n = conn_->readSome(&c, 1, deadline);
  return n ? *n == 0 : std::chrono::steady_clock::now() < deadline;
}

}  // namespace testing_support
