#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "support/test_pki.hpp"

namespace testing_support {

class ChildProcess;

enum class V2rayTransport { WebSocket, Tcp };

struct V2rayOptions {
  V2rayTransport transport = V2rayTransport::WebSocket;
  std::string wsPath = "/vless";
  std::string uuid = "5f0c8a3e-1d2b-4c5d-9e8f-a1b2c3d4e5f6";
  std::uint16_t port = 0;  // 0: a free loopback port, chosen once
  // Non-zero: the server's direct outbound sends every connection to
  // 127.0.0.1 on this port whatever its destination, so a test can tell
  // tunnelled connections from direct ones by the origin they land on.
  std::uint16_t redirectPort = 0;
};

// Debian's v2ray as an independent VLESS-over-TLS server on 127.0.0.1 (with
// Mux.Cool, which v2ray accepts on its own), presenting the test server
// certificate. Killed when it goes away.
class V2rayServer {
 public:
  static constexpr const char* kProgram = "/usr/bin/v2ray";
  static constexpr const char* kMissing = "needs Debian's v2ray package (/usr/bin/v2ray) as the VLESS peer";
  static bool installed();

  // Writes the configuration into `dir`, which also takes the log (so one
  // server per folder); starts nothing.
  V2rayServer(const std::filesystem::path& dir, const TestPki& pki, V2rayOptions options = {});
  ~V2rayServer();
  V2rayServer(const V2rayServer&) = delete;
  V2rayServer& operator=(const V2rayServer&) = delete;

  // Starts the server and returns once its port accepts connections (within
  // 10 s), or with an error carrying its log. After stop() it starts again on
  // the same port.
  base::MaybeError start();
  // Kills the server at once, as a crash would.
  void stop();

  std::uint16_t port() const { return options_.port; }
  const V2rayOptions& options() const { return options_; }
  // What the server wrote during its latest run (warnings and the access log).
  std::string log() const;
  // Waits (bounded) until the log holds `text`: v2ray writes its log on a
  // task of its own, a moment after the event.
  bool logShows(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  V2rayOptions options_;
  std::filesystem::path config_;
  std::filesystem::path log_;
  base::MaybeError written_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace testing_support
