#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/url.hpp"
#include "base/error.hpp"

// The HTTPS proxy the standard variables name. The Internet settings the
// program itself writes for its proxy mode are deliberately not read: they
// point at our own tunnel, and the backend must stay reachable without it.
namespace api {

struct ProxySettings {
  // The proxy's host and port; nullopt when requests go directly.
  std::optional<Url> proxy;
  // "Basic ..." for a proxy URL with credentials, else empty.
  std::string authorization;
  // no_proxy's entries, lower case.
  std::vector<std::string> bypass;
};

// From the values of HTTPS_PROXY (or https_proxy) and NO_PROXY (or no_proxy).
// A proxy written without a scheme is an HTTP proxy; only HTTP proxies are
// supported, since the tunnel through them is an HTTP CONNECT.
base::Result<ProxySettings> proxySettingsFrom(const std::string& httpsProxy, const std::string& noProxy);

// The same from this process's environment.
base::Result<ProxySettings> proxySettingsFromEnvironment();

// True when a request to host:port goes directly: no proxy set, a loopback
// destination (never sent to a proxy), or a match in no_proxy ("*", a host
// name and its subdomains, ".suffix" for subdomains only, an address, an
// address range like 10.0.0.0/8, each optionally with ":port").
bool goesDirect(const ProxySettings& settings, const std::string& host, std::uint16_t port);

}  // namespace api
