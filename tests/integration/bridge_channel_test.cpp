// The desktop program's service client against the real channel server of
// the platform: a unix socket on Linux, the named pipe under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ipc/client.hpp"
#include "ipc/server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

// Runs the service client against a real ipc::Server on a background thread, over a channel name
// made for the test's temporary directory. A test hands start() a dispatcher; start() returns once
// a dial succeeds, and the test then asks through ipc::ask, ipc::Client or ipc::tunnelBusy. The
// dispatcher runs off the test's thread, so the two share captured locals. The destructor raises
// the stop signal and joins the thread while the server, journal and signal it uses still exist.
class ServiceClient : public ::testing::Test {
 protected:
  ~ServiceClient() override {
    // The thread is not joinable in a test that did not call start(). Destroying a joinable
    // std::thread would end the whole process.
    if (thread_.joinable()) {
      stop_.raise();
      thread_.join();
    }
  }

  void start(ipc::Dispatcher dispatch) {
    server_ = std::make_unique<ipc::Server>(journal_);
    thread_ = std::thread([this, dispatch] { server_->Serve(name_, dispatch, stop_); });
    // Ready once a connection is taken.
    for (int i = 0; i < 200; ++i) {
      // The client dialled here is a temporary and goes away at once; it serves only as a probe.
      if (ipc::Client::Dial(name_, 100ms)) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "the server did not come up";
  }

  testing_support::TempDir dir_;
  std::string name_ = testing_support::testChannelName(dir_);
  diag::Log log_;
  journal::Journal journal_{log_};
  common::StopSignal stop_;
  std::unique_ptr<ipc::Server> server_;
  std::thread thread_;
};

TEST_F(ServiceClient, AsksAndDecodesTheReply) {
  proto::Command seen;
  start([&](const proto::Command& c) {
    seen = c;
    return proto::Reply{.OK = true, .Status = proto::Status{.Phase = "on", .Node = c.Node}, .Journal = {"строка"}};
  });
  proto::Command connect{.Kind = "connect",
                         .Node = R"({"code":"nl-1"})",
                         .UUID = "u",
                         .Mux = true,
                         .Mode = "sites",
                         .Sites = {"a.test"},
                         .KillSwitch = false};
  auto reply = ipc::ask(name_, connect);
  ASSERT_TRUE(reply) << reply.error().text();
  // The whole command is compared, so a field lost or altered on the way fails here, including the
  // false KillSwitch.
  EXPECT_EQ(seen, connect);
  ASSERT_TRUE(reply->Status);
  EXPECT_EQ(reply->Status->Node, R"({"code":"nl-1"})");
  EXPECT_EQ(reply->Journal, std::vector<std::string>{"строка"});

  // One client may ask again on its connection.
  auto client = ipc::Client::Dial(name_, ipc::kDialLimit);
  ASSERT_TRUE(client);
  EXPECT_TRUE(client->Ask({.Kind = "status"}));
  EXPECT_TRUE(client->Ask({.Kind = "status"}));
  EXPECT_FALSE(client->Close());
  // A closed client does not dial again by itself; asking on it fails.
  EXPECT_FALSE(client->Ask({.Kind = "status"}));

#ifndef _WIN32
  // Without a channel named, the program's own: VELTOVPN_SOCKET on Linux.
  ::setenv("VELTOVPN_SOCKET", name_.c_str(), 1);
  reply = ipc::ask({.Kind = "status"});
  ::unsetenv("VELTOVPN_SOCKET");
  EXPECT_TRUE(reply) << reply.error().text();
#endif
}

TEST_F(ServiceClient, TunnelBusyOnlyForARunningOrStartingTunnel) {
  proto::Reply answer;
  std::mutex mu;
  start([&](const proto::Command&) {
    // The loop below replaces the answer while the server is running, so both sides take the lock.
    std::lock_guard lock(mu);
    return answer;
  });
  struct Case {
    proto::Reply reply;
    bool busy;
  };
  const Case cases[] = {
      {{.OK = true, .Status = proto::Status{.Phase = "on"}}, true},
      {{.OK = true, .Status = proto::Status{.Phase = "connecting"}}, true},
      {{.OK = true, .Status = proto::Status{.Phase = "off"}}, false},
      {{.OK = true, .Status = proto::Status{.Phase = "error"}}, false},
      {{.OK = false, .Error = "занята"}, false},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu);
      answer = c.reply;
    }
    // A refusal carries no Status and counts as not busy, although its text says otherwise.
    EXPECT_EQ(ipc::tunnelBusy(name_), c.busy) << proto::encode(c.reply);
  }
}

TEST_F(ServiceClient, AReplyBeyondTheCapIsAnError) {
  // The version alone fills kMaxReply bytes, so the JSON around it takes the encoded reply over
  // the cap.
  start([](const proto::Command&) { return proto::Reply{.OK = true, .Version = std::string(ipc::kMaxReply, 'x')}; });
  auto reply = ipc::ask(name_, {.Kind = "status"});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), ipc::kReplyTooLong);
}

TEST_F(ServiceClient, WithoutTheServiceAskFails) {
  auto reply = ipc::ask(name_, {.Kind = "status"});
  EXPECT_FALSE(reply);
  // No service to ask means no busy tunnel: the answer is false.
  EXPECT_FALSE(ipc::tunnelBusy(name_));
}

}  // namespace
