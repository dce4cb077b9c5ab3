#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"

// Requests through the core's private check entry point: an HTTP proxy on
// 127.0.0.1 whose credentials only the service knows.
namespace tunnel {

struct CheckEntry {
  int port = 0;
  std::string user;
  std::string pass;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One plain-HTTP GET of `url` through the entry point, on a connection of its
// own, the whole exchange within `limit`.
base::Result<HttpAnswer> proxyGet(const CheckEntry& entry, const std::string& url, std::chrono::milliseconds limit);

// Up to `requests` tries in a row; true at the first answer 204.
bool health(const CheckEntry& entry, const std::string& checkUrl, int requests, std::chrono::milliseconds limit);

struct Counters {
  std::int64_t down = 0;
  std::int64_t up = 0;
};

// The counters of one entry point from the core's statistics answer.
std::optional<Counters> parseStats(const std::string& body, const std::string& tag);

}  // namespace tunnel
