#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

// How long opening a TCP connection to each VPN server takes. Nothing is
// sent: only the handshake is timed, three times per server, and the middle
// time is kept.
namespace pinger {

// Name (a location code) to host name or literal address.
using Hosts = std::map<std::string, std::string>;
// Name to milliseconds; names without a single usable sample are absent.
using Latencies = std::map<std::string, std::int64_t>;
// A host name to its addresses, in the resolver's order.
using Lookup = std::function<base::Result<std::vector<std::string>>(const std::string& host)>;

inline constexpr int kPort = 443;
inline constexpr std::chrono::milliseconds kAttemptLimit{2500};
inline constexpr int kAttempts = 3;

class Pinger {
 public:
  // Servers are always measured on port 443, whatever port they serve on;
  // tests point it at their own listeners. Names go to the system resolver
  // unless tests stand in for it.
  explicit Pinger(int port = kPort, Lookup lookup = {});

  // Measures every host at once and returns when the slowest is done: at most
  // its name lookup plus three attempts of 2.5 seconds. All connections run on
  // the calling thread; only name lookups, which the system offers as
  // blocking calls alone, use a few threads of their own.
  Latencies Measure(const Hosts& hosts);

 private:
  int port_;
  Lookup lookup_;
};

// The program's measurement, on port 443 with the system resolver.
Latencies Measure(const Hosts& hosts);

// Of the handshake times of one host: those under a millisecond are not
// believed (a host that near is no VPN server, or the time is not a network's),
// the rest are cut to whole milliseconds, and the middle one of them in
// ascending order is the answer (the larger of two). None left: no answer.
std::optional<std::int64_t> pickSample(const std::vector<std::chrono::nanoseconds>& samples);

}  // namespace pinger
