#include "corecfg/node.hpp"

#include <cmath>

namespace corecfg {

std::string readString(const Map& m, const char* key, std::string_view fallback) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return std::string(fallback);
  const auto& value = it->get_ref<const std::string&>();
  if (value.empty()) return std::string(fallback);
  return value;
}

Map::array_t readProfiles(const Map& node) {
  auto it = node.find("profiles");
  if (it == node.end() || !it->is_array()) return {};
  return it->get<Map::array_t>();
}

base::Result<int> readPort(const Map& node) {
  auto it = node.find("port");
  if (it == node.end() || !it->is_number()) return kDefaultPort;
  // Every JSON number counts, whether the text had a fraction or not.
  double port = std::trunc(it->get<double>());
  if (!(port >= 1 && port <= 65535)) return base::Error("порт сервера вне диапазона 1–65535: " + it->dump());
  return static_cast<int>(port);
}

std::string serverAddress(const Map& node) { return readString(node, "ip", readString(node, "host")); }

Profile readProfile(const Map& node, const Map& profile) {
  std::string nodeHost = readString(node, "host");
  Profile p;
  p.transport = readString(profile, "transport", kTransportWS);
  p.security = readString(profile, "security", "tls");
  p.serverName = readString(profile, "sni", nodeHost);
  auto alpn = profile.find("alpn");
  if (alpn != profile.end() && alpn->is_array() && !alpn->empty()) {
    p.alpn = *alpn;
  } else {
    p.alpn = Map::array({"http/1.1"});
  }
  p.fingerprint = readString(profile, "fingerprint", "chrome");
  p.path = readString(profile, "path");
  p.host = readString(profile, "host", nodeHost);
  p.mode = readString(profile, "mode", "auto");
  return p;
}

}  // namespace corecfg
