// The TLS client against a local OpenSSL server in a thread of the test: the
// end of a connection with and without close_notify, the ALPN the server
// picks, and resumption of kept sessions.
#include "core/tls/tls_stream.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/temp_dir.hpp"
#include "test_certs.hpp"

namespace {

using namespace testcerts;
namespace asio = boost::asio;
using asio::ip::tcp;

// With CloseNotify the server sends TLS's own end mark before the socket closes; with Cut the
// client sees only the TCP connection end.
enum class Ending { CloseNotify, Cut };

struct ServerPlan {
  int maxVersion = TLS1_3_VERSION;
  Ending ending = Ending::CloseNotify;
  const char* pick = nullptr;  // the ALPN protocol picked whatever the client offered
};

// Serves `connections` connections one after another: the handshake, "hello",
// then the planned ending.
class LocalTlsServer {
 public:
  LocalTlsServer(const Leaf& leaf, ServerPlan plan, int connections)
      : ctx_(serverContext(leaf)), plan_(plan), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // Only the upper bound is set, so TLS1_2_VERSION here brings the handshake down to TLS 1.2,
    // while the default leaves TLS 1.3 open to both sides.
    SSL_CTX_set_max_proto_version(ctx_.get(), plan_.maxVersion);
    if (plan_.pick) {
      // OpenSSL hands the last argument back to the callback as `pick`. The client's own list is
      // ignored, which lets a test answer with a protocol that was never offered. The string is
      // not copied, so it must outlive the context; the tests pass literals.
      SSL_CTX_set_alpn_select_cb(
          ctx_.get(),
          [](SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char*, unsigned, void* pick) {
            *out = static_cast<const unsigned char*>(pick);
            *outLength = static_cast<unsigned char>(std::strlen(static_cast<const char*>(pick)));
            return SSL_TLSEXT_ERR_OK;
          },
          const_cast<char*>(plan_.pick));
    }
    // The acceptor has been listening since the initializer list, so a client may connect before
    // this thread reaches accept. The thread starts last because it uses the context and the
    // acceptor.
    thread_ = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) serveOne();
    });
  }
  ~LocalTlsServer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }

  // Port 0 was asked for, so the system chose a free one; this is where the tests learn it.
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Blocking calls throughout, one connection at a time. A failed handshake skips the greeting but
  // still uses up one of the planned connections.
  void serveOne() {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return;
    SSL* ssl = SSL_new(ctx_.get());
    SSL_set_fd(ssl, static_cast<int>(socket.native_handle()));
    if (SSL_accept(ssl) == 1) {
      SSL_write(ssl, "hello", 5);
      // A single call sends close_notify and does not wait for the client's.
      if (plan_.ending == Ending::CloseNotify) SSL_shutdown(ssl);
    }
    // SSL_set_fd leaves the socket in its owner's hands, so SSL_free does not close it; the close
    // below ends the TCP connection.
    SSL_free(ssl);
    socket.close(ec);
  }

  Context ctx_;
  ServerPlan plan_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// One connection's outcome on the client's side.
struct Outcome {
  std::string data;
  std::string error;  // empty when the stream ended cleanly
  bool resumed = false;
};

// One whole connection on a context of its own: handshake, then reading to the end. Sessions can
// be resumed across calls only through `ctx`, which the caller keeps.
Outcome connectAndRead(const core::tls::Context& ctx, std::uint16_t port, const std::string& serverName,
                       const std::vector<std::string>& alpn) {
  asio::io_context io;
  // The coroutine refers to the lambda's captures, so the lambda has a name and lives until run()
  // is over.
  auto task = [&]() -> asio::awaitable<Outcome> {
    Outcome out;
    tcp::socket socket(io);
    // This stands outside the try: a refused TCP connection is thrown from get() below and not
    // reported as an outcome.
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    core::tls::TlsStream stream(std::move(socket), ctx);
    try {
      co_await stream.handshake(serverName, alpn);
      out.resumed = stream.resumed();
      std::array<char, 64> buf{};
      for (;;) {
        // Reading to the end matters for resumption as well: in TLS 1.3 the session tickets come
        // after the handshake and are taken in while reading.
        std::size_t n = co_await stream.readSome(asio::buffer(buf));
        if (n == 0) break;
        out.data.append(buf.data(), n);
      }
    } catch (const boost::system::system_error& e) {
      // Data read before the failure stays in `out`, so a cut connection reports both "hello" and
      // an error.
      out.error = e.what();
    }
    co_return out;
  };
  auto result = asio::co_spawn(io, task(), asio::use_future);
  // run() returns once the coroutine has ended, so get() has its result ready.
  io.run();
  return result.get();
}

// The authority and SSL_CERT_FILE are set up once for the suite, before any test makes a client
// context; each test gets a leaf of its own.
class TlsStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir;
    ca_ = new Authority(makeAuthority("Velto Test CA"));
    ASSERT_TRUE(writePem(dir_->path() / "ca.pem", ca_->cert.get()));
    setCertFile((dir_->path() / "ca.pem").string());
  }
  static void TearDownTestSuite() {
    setCertFile("");
    delete ca_;
    delete dir_;
  }

  // Each call makes a new context. A test about resumption has to keep one and pass it to every
  // connection.
  core::tls::Context client(const char* fingerprint = "chrome") {
    core::config::Tls settings;
    settings.fingerprint = fingerprint;
    auto ctx = core::tls::clientContext(settings);
    EXPECT_TRUE(ctx.ok()) << ctx.error().text();
    return ctx.ok() ? *ctx : nullptr;
  }

  static inline testing_support::TempDir* dir_ = nullptr;
  static inline Authority* ca_ = nullptr;
  // Initialized with each test's fixture, after SetUpTestSuite, so `ca_` is already set.
  Leaf leaf_ = issue(*ca_, "vless.test", "DNS:vless.test,IP:127.0.0.1");
};

TEST_F(TlsStreamTest, AnEndWithoutCloseNotifyIsAnError) {
  for (Ending ending : {Ending::CloseNotify, Ending::Cut}) {
    LocalTlsServer server(leaf_, {TLS1_3_VERSION, ending}, 1);
    Outcome out = connectAndRead(client(), server.port(), "vless.test", {});
    EXPECT_EQ(out.data, "hello");
    if (ending == Ending::CloseNotify) {
      EXPECT_EQ(out.error, "");
    } else {
      EXPECT_NE(out.error.find("без close_notify"), std::string::npos) << out.error;
    }
  }
}

TEST_F(TlsStreamTest, AProtocolTheClientDidNotOfferIsRefused) {
  struct Case {
    const char* pick;
    std::vector<std::string> offered;
    bool refused;
  };
  // In the second case the server insists on h2 though only http/1.1 was offered, so the client
  // must fail; the third differs only in offering h2 too.
  const Case cases[] = {
      {"http/1.1", {"http/1.1"}, false},
      {"h2", {"http/1.1"}, true},
      {"h2", {"h2", "http/1.1"}, false},
  };
  for (const Case& c : cases) {
    LocalTlsServer server(leaf_, {TLS1_3_VERSION, Ending::CloseNotify, c.pick}, 1);
    Outcome out = connectAndRead(client(), server.port(), "vless.test", c.offered);
    EXPECT_EQ(!out.error.empty(), c.refused) << c.pick << ": " << out.error;
  }
}

TEST_F(TlsStreamTest, TheNextConnectionToTheSameServerResumes) {
  for (int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    // Four connections for the four calls below, after which the server's thread runs out. The
    // rest of the plan keeps its defaults: close_notify and no forced ALPN.
    LocalTlsServer server(leaf_, {version}, 4);
    auto ctx = client();
    Outcome first = connectAndRead(ctx, server.port(), "vless.test", {"http/1.1"});
    Outcome second = connectAndRead(ctx, server.port(), "vless.test", {"http/1.1"});
    // Another name is another server, even at the same address.
    Outcome byAddress = connectAndRead(ctx, server.port(), "127.0.0.1", {"http/1.1"});
    // Resuming here shows that the connection by address did not spoil what was kept for
    // vless.test.
    Outcome third = connectAndRead(ctx, server.port(), "vless.test", {"http/1.1"});
    for (const Outcome* o : {&first, &second, &byAddress, &third}) {
      EXPECT_EQ(o->error, "") << version;
      EXPECT_EQ(o->data, "hello") << version;
    }
    EXPECT_FALSE(first.resumed) << version;
    EXPECT_TRUE(second.resumed) << version;
    EXPECT_FALSE(byAddress.resumed) << version;
    EXPECT_TRUE(third.resumed) << version;
  }
}

TEST_F(TlsStreamTest, AFailedVerificationSaysWhyInWords) {
  LocalTlsServer server(leaf_, {}, 1);
  Outcome out = connectAndRead(client(), server.port(), "other.test", {});
  // Position 0 means the message begins with this text; whatever follows it is left open.
  EXPECT_EQ(out.error.find("сертификат сервера не прошёл проверку: сертификат "
                           "выдан для другого имени сервера"),
            0u)
      << out.error;
}

}  // namespace
