/*
 * Turns a UDP source into a fixed eight-byte id by cutting short an HMAC-SHA256 of its host and
 * port, made under a key that lives as long as the process.
 */
#include "core/transport/mux_global_id.hpp"

#include <algorithm>
#include <array>
#include <random>
#include <string>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace core::mux {

namespace {

const std::array<std::uint8_t, 32>& processKey() {
  // Filled on the first call and then kept: a key that changed would give the same source a new
  // id.
  static const std::array<std::uint8_t, 32> key = [] {
    std::array<std::uint8_t, 32> k{};
    if (RAND_bytes(k.data(), static_cast<int>(k.size())) == 1) return k;
    std::random_device system;
    for (auto& b : k) b = static_cast<std::uint8_t>(system());
    return k;
  }();
  return key;
}

}  // namespace

GlobalId globalIdOf(const UdpSource& source) {
  const std::string text = source.host + "|" + std::to_string(source.port);
  const auto& key = processKey();
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac.data(), &length);
  GlobalId id{};
  // SHA-256 yields 32 bytes; the id keeps the first eight.
  std::copy_n(mac.begin(), id.size(), id.begin());
  return id;
}

}  // namespace core::mux
