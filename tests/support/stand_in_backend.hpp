#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "support/process.hpp"
#include "support/test_pki.hpp"

namespace testing_support {

// The stand-in backend (tools/backend) on a port of its own in `dir`, with the
// test authority's certificate trusted through SSL_CERT_FILE, recording every
// request it answers. `polls` is how many polls a link sign-in waits.
class StandInBackend {
 public:
  StandInBackend(const std::filesystem::path& dir, const std::string& script, int polls) : dir_(dir) {
    using namespace std::chrono_literals;
    auto pki = makeTestPki(dir_);
    if (!pki) {
      error_ = pki.error().text();
      return;
    }
    ::setenv("SSL_CERT_FILE", pki->caCert.c_str(), 1);
    auto portFile = dir_ / "port";
    child_.emplace("/usr/bin/python3",
                   std::vector<std::string>{script, "--port", "0", "--port-file", portFile.string(), "--cert",
                                            pki->serverCert.string(), "--key", pki->serverKey.string(), "--log",
                                            log().string(), "--vless-port", "18443", "--polls", std::to_string(polls)},
                   std::map<std::string, std::string>{}, dir_ / "backend.err");
    for (int i = 0; i < 200 && port_.empty(); ++i) {
      port_ = files::readAll(portFile).value_or("");
      if (port_.empty()) std::this_thread::sleep_for(50ms);
    }
    if (port_.empty()) error_ = "the stand-in did not start: " + files::readAll(dir_ / "backend.err").value_or("");
  }

  // Empty once the stand-in listens.
  const std::string& error() const { return error_; }
  std::string origin() const { return "https://127.0.0.1:" + port_; }
  std::filesystem::path log() const { return dir_ / "requests.jsonl"; }

  // Every request the stand-in answered, in order.
  std::vector<nlohmann::json> recorded() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  std::filesystem::path dir_;
  std::optional<ChildProcess> child_;
  std::string port_;
  std::string error_;
};

}  // namespace testing_support
