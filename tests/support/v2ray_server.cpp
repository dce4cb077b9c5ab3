#include "support/v2ray_server.hpp"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "support/free_port.hpp"
#include "support/process.hpp"

namespace testing_support {
namespace {

using Json = nlohmann::json;

Json configuration(const TestPki& pki, const V2rayOptions& o) {
  Json tls = {{"certificates", {{{"certificateFile", pki.serverCert.string()}, {"keyFile", pki.serverKey.string()}}}}};
  Json stream = {{"security", "tls"}};
  if (o.transport == V2rayTransport::WebSocket) {
    // Without an explicit list v2ray also offers h2, which a WebSocket client must not get.
    tls["alpn"] = {"http/1.1"};
    stream["network"] = "ws";
    stream["wsSettings"] = {{"path", o.wsPath}};
  } else {
    stream["network"] = "tcp";
  }
  stream["tlsSettings"] = std::move(tls);

  Json inbound = {{"listen", "127.0.0.1"},
                  {"port", o.port},
                  {"protocol", "vless"},
                  {"settings", {{"clients", {{{"id", o.uuid}}}}, {"decryption", "none"}}},
                  {"streamSettings", std::move(stream)}};
  Json freedom = {{"protocol", "freedom"}};
  if (o.redirectPort != 0) freedom["settings"] = {{"redirect", "127.0.0.1:" + std::to_string(o.redirectPort)}};
  return {{"log", {{"loglevel", "warning"}}}, {"inbounds", {inbound}}, {"outbounds", {freedom}}};
}

}  // namespace

bool V2rayServer::installed() { return std::filesystem::exists(kProgram); }

V2rayServer::V2rayServer(const std::filesystem::path& dir, const TestPki& pki, V2rayOptions options)
    : options_(std::move(options)), config_(dir / "v2ray.json"), log_(dir / "v2ray.log") {
  if (options_.port == 0) options_.port = freeLoopbackPort();
  if (!files::replaceWhole(config_, configuration(pki, options_).dump(2))) {
    written_ = base::Error("cannot write " + config_.string());
  }
}

V2rayServer::~V2rayServer() = default;

base::MaybeError V2rayServer::start() {
  if (written_) return written_;
  stop();
  // v2ray logs to its standard output; the shell joins it to standard error,
  // which goes to the log file, and then becomes v2ray itself, so killing the
  // child kills the server. setpriv on the way has the kernel kill it too when
  // the test program dies without its destructors (a crash, an abort), so no
  // server outlives the test holding its port.
  process_ = std::make_unique<ChildProcess>(
      "/bin/sh",
      std::vector<std::string>{"-c", R"(exec setpriv --pdeathsig KILL -- "$0" -config "$1" 1>&2)", kProgram,
                               config_.string()},
      std::map<std::string, std::string>{}, log_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!loopbackPortAccepts(options_.port)) {
    if (auto code = process_->waitExit(std::chrono::milliseconds(20))) {
      return base::Error("v2ray ended with code " + std::to_string(*code) + ": " + log());
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::Error("v2ray does not listen on 127.0.0.1:" + std::to_string(options_.port) +
                         " after 10 s: " + log());
    }
  }
  return std::nullopt;
}

void V2rayServer::stop() { process_.reset(); }

std::string V2rayServer::log() const { return files::readAll(log_).value_or(""); }

bool V2rayServer::logShows(std::string_view text, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (log().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testing_support
