#include "tunnel/tools.hpp"

#include <map>
#include <mutex>

#include "base/text.hpp"
#include "corecfg/node.hpp"
#include "platform/net.hpp"

namespace tunnel {
namespace {

// Host name → the last IPv4 address learnt for it; never cleared.
struct AddressCache {
  std::mutex mu;
  std::map<std::string, std::string> byHost;
};
AddressCache& addrCache() {
  static AddressCache cache;
  return cache;
}

bool dottedQuad(const std::string& s) {
  int parts = 0;
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t dot = s.find('.', i);
    std::string part = s.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(part) > 255)
      return false;
    ++parts;
    if (dot == std::string::npos) break;
    i = dot + 1;
  }
  return parts == 4;
}

}  // namespace

base::Result<int> freePort() { return platform::freeLoopbackPort(); }

base::Result<std::string> token() {
  unsigned char bytes[12];
  if (auto err = platform::fillRandom(bytes, sizeof bytes)) return err->wrap("нет случайных чисел");
  return text::hex(bytes);
}

std::string ipv4Of(const std::string& address) {
  std::string candidate = address;
  for (const char* prefix : {"::ffff:", "::FFFF:"}) {
    if (candidate.rfind(prefix, 0) == 0) candidate = candidate.substr(7);
  }
  return dottedQuad(candidate) ? candidate : std::string();
}

nlohmann::json withIP(const nlohmann::json& node, journal::Journal& journal, const Resolver& resolve) {
  nlohmann::json copy = node;
  std::string host = corecfg::readString(node, "host");
  if (host.empty() || platform::isIpLiteral(host)) return copy;

  auto addresses = resolve(host, std::chrono::seconds(5));
  auto& cache = addrCache();
  if (!addresses) {
    std::string cached;
    {
      std::lock_guard lock(cache.mu);
      auto hit = cache.byHost.find(host);
      if (hit != cache.byHost.end()) cached = hit->second;
    }
    if (cached.empty()) {
      journal.add(journal::kWarn, "адрес ноды " + host + " не узнал заранее: " + addresses.error().text());
    } else {
      copy["ip"] = cached;
      journal.add(journal::kInfo, "нода " + host + " → " + cached + " (адрес из прошлого раза)");
    }
    return copy;
  }
  for (const auto& address : *addresses) {
    std::string v4 = ipv4Of(address);
    if (v4.empty()) continue;
    copy["ip"] = v4;
    {
      std::lock_guard lock(cache.mu);
      cache.byHost[host] = v4;
    }
    journal.add(journal::kInfo, "нода " + host + " → " + v4);
    break;
  }
  return copy;
}

}  // namespace tunnel
