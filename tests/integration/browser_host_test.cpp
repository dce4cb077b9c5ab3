/*
 * Drives a running webhost::BrowserHost from outside as a browser page would, over loopback HTTP
 * and WebSocket. The fixture binds two functions, takes the port and key from the address the host
 * prints, and runs the host's loop on a second thread. Calls go out as JSON with an id that comes
 * back in the answer, while evaluations arrive without one. Tests that touch the host's state
 * while it runs go through dispatch(), and the loop has to be terminated before its thread is
 * joined.
 */
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "support/loopback_client.hpp"
#include "webhost/browser_host.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;
using webhost::Arg;
using webhost::Param;
using namespace std::chrono_literals;

// A page's WebSocket, driven from the test's thread with every step bounded
// in time.
class PageSocket {
 public:
  explicit PageSocket(std::uint16_t port) : port_(port) {}

  // The HTTP status of the handshake: 101 when it went ahead.
  int open(const std::string& target, const std::string& origin) {
    error_code ec;
    ws_.next_layer().socket().connect({asio::ip::address_v4::loopback(), port_}, ec);
    // Zero is no HTTP status, so a failed TCP connect matches none of the expected results.
    if (ec) return 0;
    // The decorator runs later, when the handshake request is built, so it keeps its own copy of
    // origin. An empty origin leaves the header out altogether, which is a different case from
    // sending the text "null".
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    websocket::response_type res;
    // The error from step() is not looked at: a refused upgrade ends in an error, yet res then
    // holds the host's response, and its status, such as 403, is what the tests want.
    step([&](auto done) { ws_.async_handshake(res, "127.0.0.1:" + std::to_string(port_), target, done); });
    return res.result_int();
  }

  bool send(const std::string& text, bool binary = false) {
    // The stream keeps this setting between messages, so it is set anew for each one.
    ws_.binary(binary);
    // True means the message was written, not that the host accepted it; a refusal shows up in the
    // next read().
    return !step(
        [&](auto done) { ws_.async_write(asio::buffer(text), [done](error_code e, std::size_t) { done(e); }); });
  }

  // The next message, or nullopt when the connection ended (closeCode() then
  // says how).
  std::optional<std::string> read() {
    beast::flat_buffer buffer;
    auto ec = step([&](auto done) { ws_.async_read(buffer, [done](error_code e, std::size_t) { done(e); }); });
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

  // Holds the code of the close frame received from the host, or 0 if none came.
  int closeCode() const { return ws_.reason().code; }

 private:
  // Carries one asynchronous operation to its end on the calling thread. The start argument
  // receives a completion callback and must begin the operation with it. The callback refers to
  // the local result, so step() must not return while the operation is pending.
  template <class Start>
  error_code step(Start start) {
    // An empty optional means still unfinished; a default error_code would already mean success.
    std::optional<error_code> result;
    start([&](error_code e) { result = e; });
    // An io_context that has run out of work stays stopped, and run_for would return at once
    // without this.
    io_.restart();
    io_.run_for(10s);
    if (!result) {
      // Closing the socket cancels the pending operation, and the second run lets its handler
      // finish while result and the caller's buffers still exist.
      beast::get_lowest_layer(ws_).close();
      io_.restart();
      io_.run_for(1s);
      return asio::error::timed_out;
    }
    return *result;
  }

  // Declared before ws_, which is built on it and must be destroyed first.
  asio::io_context io_;
  std::uint16_t port_;
  websocket::stream<beast::tcp_stream> ws_{io_};
};

class BrowserHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = webhost::BrowserHost::start();
    ASSERT_TRUE(started) << started.error().text();
    host_ = std::move(*started);
    host_->bind("veltoEcho", {Param::Text},
                [](const std::vector<Arg>& args) { return "echo:" + std::get<std::string>(args[0]); });
    host_->bind("veltoFlags", {Param::Boolean, Param::Number}, [](const std::vector<Arg>& args) {
      // std::to_string writes a double with six decimals, so true and 2.5 give "yes 2.500000".
      return std::string(std::get<bool>(args[0]) ? "yes " : "no ") + std::to_string(std::get<double>(args[1]));
    });
    host_->init("window.started = 1");
    // Output is captured just around navigate(), which prints the address here. The match below
    // covers the whole output, so one extra line fails the setup.
    testing::internal::CaptureStdout();
    host_->navigate(host_->address());
    printed_ = testing::internal::GetCapturedStdout();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(printed_, m, std::regex(R"(page: http://127\.0\.0\.1:(\d+)/#k=([0-9a-f]{64})\n)")))
        << printed_;
    port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    key_ = m[2];
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    ui_ = std::thread([this] { host_->run(); });
  }

  void TearDown() override {
    // TearDown also runs when SetUp failed early, and after a test that has already joined the
    // thread and dropped the host. Without terminate() first, the join would wait for a loop that
    // is still running.
    if (host_) host_->terminate();
    if (ui_.joinable()) ui_.join();
  }

  std::unique_ptr<PageSocket> page() {
    auto socket = std::make_unique<PageSocket>(port_);
    EXPECT_EQ(socket->open("/socket?k=" + key_, origin_), 101);
    return socket;
  }

  std::unique_ptr<webhost::BrowserHost> host_;
  std::thread ui_;
  std::string printed_, key_, origin_;
  std::uint16_t port_ = 0;
};

TEST_F(BrowserHostTest, OnlyThePageWithTheKeyAndItsOwnOriginGetsIn) {
  std::string other = key_;
  // Changes one digit but keeps the length and the alphabet: a key starting with "a" now starts
  // with "b", and one starting with "3" starts with "a".
  other[0] = other[0] == 'a' ? 'b' : 'a';
  struct Case {
    std::string target, origin;
  };
  // Half the key and the key with one more character show that neither a matching prefix nor a
  // longer value is enough. The last four send the right key with another port, another host name,
  // "null" or no origin.
  for (const auto& c : std::vector<Case>{{"/socket", origin_},
                                         {"/socket?k=", origin_},
                                         {"/socket?k=" + other, origin_},
                                         {"/socket?k=" + key_.substr(0, 32), origin_},
                                         {"/socket?k=" + key_ + "0", origin_},
                                         {"/socket?k=" + key_, "http://127.0.0.1:1"},
                                         {"/socket?k=" + key_, "http://localhost:" + std::to_string(port_)},
                                         {"/socket?k=" + key_, "null"},
                                         {"/socket?k=" + key_, ""}}) {
    PageSocket socket(port_);
    EXPECT_EQ(socket.open(c.target, c.origin), 403) << c.target << " from " << c.origin;
  }
  PageSocket good(port_);
  // The key is found behind another query parameter too.
  EXPECT_EQ(good.open("/socket?x=1&k=" + key_, origin_), 101);
}

TEST_F(BrowserHostTest, CallsRunOnTheUiThreadWithArgumentsAsDeclared) {
  auto socket = page();
  ASSERT_TRUE(socket->send(R"({"id":1,"name":"veltoEcho","args":["дом"]})"));
  EXPECT_EQ(socket->read(), R"({"id":1,"result":"echo:дом"})");
  ASSERT_TRUE(socket->send(R"({"id":2,"name":"veltoFlags","args":[true,2.5]})"));
  EXPECT_EQ(socket->read(), R"({"id":2,"result":"yes 2.500000"})");

  // A call that is well formed but wrong in type, count or name is answered with an error under
  // its own id, and the connection stays usable.
  ASSERT_TRUE(socket->send(R"({"id":3,"name":"veltoEcho","args":[5]})"));
  EXPECT_EQ(socket->read(), R"({"error":"неверные аргументы для veltoEcho: аргумент 1 должен быть текстом","id":3})");
  ASSERT_TRUE(socket->send(R"({"id":4,"name":"veltoFlags","args":[true]})"));
  EXPECT_EQ(socket->read(), R"({"error":"неверные аргументы для veltoFlags: нужно 2, передано 1","id":4})");
  ASSERT_TRUE(socket->send(R"({"id":5,"name":"veltoNothing","args":[]})"));
  EXPECT_EQ(socket->read(), R"({"error":"программа не знает функции veltoNothing","id":5})");
}

TEST_F(BrowserHostTest, EvaluationsReachTheConnectedPage) {
  auto socket = page();
  // The handshake is done on the client's side before the host has taken the
  // connection as its page; a call answered proves it has.
  ASSERT_TRUE(socket->send(R"({"id":1,"name":"veltoEcho","args":[""]})"));
  ASSERT_TRUE(socket->read());
  // Queued through dispatch() so that eval() runs on the host's thread, not the test's.
  host_->dispatch([this] { host_->eval("window.veltoLinkArrived && veltoLinkArrived()"); });
  EXPECT_EQ(socket->read(), R"x({"eval":"window.veltoLinkArrived && veltoLinkArrived()"})x");
}

// A bad message closes the connection it came on; the page may connect again
// and the host serves it as before.
TEST_F(BrowserHostTest, GarbageAndHugeMessagesCloseThatConnectionOnly) {
  struct Case {
    std::string message;
    bool binary;
    int code;
  };
  // 1008 is a policy violation, 1009 a message too big and 1003 an unsupported kind of data. The
  // second message lacks args altogether. The third is valid JSON padded with 1 MiB of spaces, so
  // its size alone closes the connection, and the fourth would be a good call if sent as text.
  for (const auto& c :
       std::vector<Case>{{"not json", false, 1008},
                         {R"({"id":1,"name":"veltoEcho"})", false, 1008},
                         {R"({"id":1,"name":"veltoEcho","args":[]})" + std::string(1 << 20, ' '), false, 1009},
                         {R"({"id":1,"name":"veltoEcho","args":["a"]})", true, 1003}}) {
    auto socket = page();
    ASSERT_TRUE(socket->send(c.message, c.binary));
    EXPECT_EQ(socket->read(), std::nullopt);
    EXPECT_EQ(socket->closeCode(), c.code);
    auto next = page();
    ASSERT_TRUE(next->send(R"({"id":9,"name":"veltoEcho","args":["ещё"]})"));
    EXPECT_EQ(next->read(), R"({"id":9,"result":"echo:ещё"})");
  }
}

// A reload or a second tab takes the program over; the page it replaces is
// told so and no longer gets evaluations.
TEST_F(BrowserHostTest, ANewPageTakesOver) {
  auto first = page();
  ASSERT_TRUE(first->send(R"({"id":1,"name":"veltoEcho","args":["1"]})"));
  // The answer proves the host has taken this connection as its page before the second one
  // arrives.
  ASSERT_TRUE(first->read());
  auto second = page();
  EXPECT_EQ(first->read(), std::nullopt);
  // 4001 lies in the range the WebSocket standard leaves to applications. Receiving it also shows
  // that the second page is in place, so the evaluation below can be sent straight away.
  EXPECT_EQ(first->closeCode(), 4001);
  host_->dispatch([this] { host_->eval("f()"); });
  EXPECT_EQ(second->read(), R"x({"eval":"f()"})x");
}

TEST_F(BrowserHostTest, ServesThePageWithTheShimFirst) {
  testing_support::LoopbackClient client(port_);
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  auto page = client.readResponse();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->head.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  auto shim = page->body.find("new WebSocket");
  // In a raw string the backslashes are part of the text, so this looks for names whose quotes are
  // escaped in the page.
  auto names = page->body.find(R"(const names = [\"veltoEcho\",\"veltoFlags\"])");
  auto ours = page->body.find("window.started = 1");
  auto app = page->body.find("<script src=\"app.js\">");
  // find() gives npos, the largest value, for missing text. The three comparisons therefore prove
  // the first three pieces present as well as in order, and the last check covers app.
  EXPECT_LT(names, shim);
  EXPECT_LT(shim, ours);
  EXPECT_LT(ours, app);
  EXPECT_NE(app, std::string::npos);

  struct Case {
    std::string request;
    int status;
    std::string type;
  };
  // All these requests share one connection, so a 404 must leave it open for the next. Paths that
  // climb out with ".." and a plain GET of /socket are simply not found. An empty type skips the
  // header check.
  for (const auto& c : std::vector<Case>{
           {"GET /app.js HTTP/1.1\r\nHost: x\r\n\r\n", 200, "text/javascript; charset=utf-8"},
           {"GET /style.css HTTP/1.1\r\nHost: x\r\n\r\n", 200, "text/css; charset=utf-8"},
           {"GET /i18n/index.json HTTP/1.1\r\nHost: x\r\n\r\n", 200, "application/json"},
           {"GET /nothing.js HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
           {"GET /../CMakeLists.txt HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
           {"GET /i18n/../../run HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
           {"GET /socket HTTP/1.1\r\nHost: x\r\n\r\n", 404, ""},
       }) {
    ASSERT_TRUE(client.send(c.request));
    auto r = client.readResponse();
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->status, c.status) << c.request;
    if (!c.type.empty()) {
      EXPECT_NE(r->head.find("Content-Type: " + c.type + "\r\n"), std::string::npos) << r->head;
    }
  }

  ASSERT_TRUE(client.send("HEAD /app.js HTTP/1.1\r\nHost: x\r\n\r\n"));
  // A HEAD answer states the length of a body that does not follow, so the reader must not wait
  // for one.
  auto head = client.readResponse(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_NE(head->head.find("Content-Length: "), std::string::npos);

  testing_support::LoopbackClient poster(port_);
  ASSERT_TRUE(poster.send("POST /app.js HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi"));
  auto refused = poster.readResponse();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 405);
  EXPECT_NE(refused->head.find("Allow: GET, HEAD"), std::string::npos);
}

TEST_F(BrowserHostTest, DispatchRunsInOrderFromAnyThread) {
  std::vector<int> seen;
  std::thread other([&] {
    for (int i = 0; i < 1000; ++i) host_->dispatch([&seen, i] { seen.push_back(i); });
  });
  // Joining first puts the draining function below behind all 1000 others in the queue.
  other.join();
  std::promise<void> drained;
  host_->dispatch([&] { drained.set_value(); });
  // The vector needs no lock: the host's thread alone appends to it, and the test reads it after
  // the promise is fulfilled.
  ASSERT_EQ(drained.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
}

// Ending with a page still connected leaves nothing running.
TEST_F(BrowserHostTest, EndsWithAPageConnected) {
  auto socket = page();
  host_->terminate();
  // The loop's thread uses the host, so it must have ended before the host is destroyed.
  ui_.join();
  host_.reset();
  EXPECT_EQ(socket->read(), std::nullopt);
}

}  // namespace
