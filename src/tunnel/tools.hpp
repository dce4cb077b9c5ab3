#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "journal/journal.hpp"

// Small tools of every connection attempt.
namespace tunnel {

// A loopback port that was free a moment ago.
base::Result<int> freePort();

// A check credential: 12 random bytes as 24 lower-case hex digits. When the
// system's random source fails there is no credential and the attempt fails;
// a guessable one would open the check entry point to anybody.
base::Result<std::string> token();

using Resolver = std::function<base::Result<std::vector<std::string>>(const std::string& host,
                                                                      std::chrono::milliseconds timeout)>;

// A copy of the node with `ip` set to the host's first IPv4 address, so the
// core dials an address learnt before the tunnel (and maybe the kill switch)
// is up. A failed lookup falls back to the address learnt last time, kept for
// the life of the process.
nlohmann::json withIP(const nlohmann::json& node, journal::Journal& journal, const Resolver& resolve);

// The IPv4 address in dotted form when `address` is one, also when written in
// IPv6 form ("::ffff:1.2.3.4"); empty otherwise.
std::string ipv4Of(const std::string& address);

}  // namespace tunnel
