#include "store/pin.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "base/text.hpp"

namespace store {

std::string pinFingerprint(std::string_view pin) {
  std::string input = "ktrowx-lck:";
  input += pin;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr);
  return text::hex(std::span<const unsigned char>(digest, size));
}

std::int64_t lockoutWait(std::int64_t fails) {
  if (fails < 5) return 0;
  std::int64_t beyond = fails - 5;
  // 30 × 2^5 already passes the cap; stopping there also keeps the shift small.
  if (beyond >= 5) return kMaxLockout;
  return std::min<std::int64_t>(30LL << beyond, kMaxLockout);
}

}  // namespace store
