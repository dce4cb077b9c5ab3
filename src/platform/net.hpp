#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/conn.hpp"

// TCP and names, as far as the service itself needs them (the proxy core has
// its own networking).
namespace platform {

// A port on 127.0.0.1 that was free a moment ago: bound with port 0, read, closed.
base::Result<int> freeLoopbackPort();

// A TCP connection to a literal address.
base::Result<std::unique_ptr<Conn>> dialTcp(const std::string& ip, int port, std::chrono::milliseconds timeout);

// The system resolver's addresses for `host`, in its order, as text; gives up
// after `timeout` (the lookup itself may go on in the background).
base::Result<std::vector<std::string>> resolveHost(const std::string& host, std::chrono::milliseconds timeout);

// True for a literal IPv4 or IPv6 address.
bool isIpLiteral(const std::string& host);

// Bytes from the system's cryptographic random source.
base::MaybeError fillRandom(unsigned char* buf, std::size_t size);

}  // namespace platform
