// Binding round trips over the browser host's WebSocket on loopback, as the
// page makes them: synchronous calls answered on the UI thread, and
// asynchronous ones whose answer comes back as an evaluated delivery script
// after a thread of their own ran the call.
//
//   binding_bench [CALLS]
#include <unistd.h>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bindings/bindings.hpp"
#include "webhost/browser_host.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

// navigate() prints the page line with the run's key; read it back through a pipe.
std::string pageLine(webhost::BrowserHost& host) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(stdout);
  int saved = dup(1);
  dup2(fds[1], 1);
  host.navigate(host.address());
  dup2(saved, 1);
  close(saved);
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  return line;
}

struct Figures {
  double perSecond;
  double p50us, p99us;
};

Figures figures(std::vector<double> us, double seconds) {
  std::sort(us.begin(), us.end());
  return {static_cast<double>(us.size()) / seconds, us[us.size() / 2], us[us.size() * 99 / 100]};
}

void print(const char* what, const Figures& f) {
  std::printf("%-44s %9.0f calls/s   p50 %7.1f us   p99 %7.1f us\n", what, f.perSecond, f.p50us, f.p99us);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::stoi(argv[1]) : 20000;
  auto started = webhost::BrowserHost::start();
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().text().c_str());
    return 1;
  }
  auto& host = **started;
  host.bind("veltoPrefs", {},
            [](const std::vector<webhost::Arg>&) { return std::string(R"({"data":{"lang":"ru"}})"); });
  if (auto e = bindings::bindAsync(
          host, session::gate(), "veltoStatus", {}, false,
          [](const std::vector<webhost::Arg>&) { return std::string(R"({"data":{"phase":"on"}})"); })) {
    std::fprintf(stderr, "%s\n", e->text().c_str());
    return 1;
  }
  if (auto e = bindings::bindAsync(host, session::gate(), "veltoConfig", {}, true,
                                   [](const std::vector<webhost::Arg>&) { return std::string(R"({"data":{}})"); })) {
    std::fprintf(stderr, "%s\n", e->text().c_str());
    return 1;
  }
  std::string line = pageLine(host);
  auto port = host.address().substr(std::string("http://127.0.0.1:").size());
  port.pop_back();
  auto key = line.substr(line.find("#k=") + 3);
  std::thread ui([&] { host.run(); });

  asio::io_context io;
  websocket::stream<asio::ip::tcp::socket> ws(io);
  ws.next_layer().connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(port))});
  ws.next_layer().set_option(asio::ip::tcp::no_delay(true));
  ws.set_option(websocket::stream_base::decorator(
      [&](websocket::request_type& req) { req.set(beast::http::field::origin, "http://127.0.0.1:" + port); }));
  ws.handshake("127.0.0.1:" + port, "/socket?k=" + key);
  ws.text(true);
  beast::flat_buffer buffer;
  auto readOne = [&] {
    buffer.clear();
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  };

  std::vector<double> us;
  us.reserve(calls);
  auto t0 = Clock::now();
  for (int i = 1; i <= calls; ++i) {
    auto s = Clock::now();
    ws.write(asio::buffer(R"({"id":)" + std::to_string(i) + R"(,"name":"veltoPrefs","args":[]})"));
    readOne();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
  }
  print("synchronous, one at a time", figures(us, std::chrono::duration<double>(Clock::now() - t0).count()));

  // An asynchronous call is done when its delivery script arrives; the inner
  // call's empty answer comes first.
  for (const char* name : {"veltoStatus", "veltoConfig"}) {
    us.clear();
    t0 = Clock::now();
    for (int i = 1; i <= calls; ++i) {
      auto s = Clock::now();
      ws.write(asio::buffer(R"({"id":)" + std::to_string(i) + R"(,"name":"_)" + name + R"(","args":[)" +
                            std::to_string(i) + "]}"));
      while (readOne().find("__veltoDone") == std::string::npos) {
      }
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
    }
    print(std::string(std::string("asynchronous, one at a time (") + name + ")").c_str(),
          figures(us, std::chrono::duration<double>(Clock::now() - t0).count()));
  }

  // Many at once, as a page whose status poll overlaps slow calls.
  constexpr int kInFlight = 64;
  t0 = Clock::now();
  int sent = 0, delivered = 0;
  while (delivered < calls) {
    while (sent < calls && sent - delivered < kInFlight) {
      ++sent;
      ws.write(asio::buffer(R"({"id":)" + std::to_string(sent) + R"(,"name":"_veltoStatus","args":[)" +
                            std::to_string(sent) + "]}"));
    }
    if (readOne().find("__veltoDone") != std::string::npos) ++delivered;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("%-44s %9.0f calls/s\n", "asynchronous, 64 in flight (veltoStatus)", calls / seconds);

  ws.close(websocket::close_code::normal);
  host.terminate();
  ui.join();
  bindings::stop(host);
  return 0;
}
