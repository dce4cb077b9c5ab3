// AES-256-GCM throughput of the OpenSSL it is linked with, in the tunnel's own
// shape: 16 KiB records, each with a fresh nonce, sealed with a tag. It first
// checks one known answer and a sealed record opened again, so a broken
// assembly path shows as a failure rather than as a fast number.
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kRecord = 16 * 1024;
constexpr int kRecords = 20000;  // about 330 MB
constexpr int kTagSize = 16;

using Key = std::array<unsigned char, 32>;
using Nonce = std::array<unsigned char, 12>;

// Owns one cipher context and reuses it for each record. Both methods pass cipher, key and nonce
// to Init again, so nothing carries over from the record before, even after a failed one.
struct Sealer {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~Sealer() { EVP_CIPHER_CTX_free(ctx); }

  // True when all four steps return 1; the first failure skips the rest. GCM adds no padding, so
  // out needs exactly size bytes, and the tag can be read only after Final. The 12-byte nonce is
  // GCM's default length in OpenSSL, so no length is set.
  bool seal(const Key& key, const Nonce& nonce, const unsigned char* in, std::size_t size, unsigned char* out,
            unsigned char* tag) {
    int len = 0;
    return EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
           EVP_EncryptUpdate(ctx, out, &len, in, static_cast<int>(size)) == 1 &&
           EVP_EncryptFinal_ex(ctx, out + len, &len) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  }

  // The tag has to be set before Final, which is the step that checks it. Update has already
  // written plaintext to out by then, so out counts for nothing unless this returns true.
  bool open(const Key& key, const Nonce& nonce, const unsigned char* in, std::size_t size, unsigned char* out,
            unsigned char* tag) {
    int len = 0;
    return EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
           EVP_DecryptUpdate(ctx, out, &len, in, static_cast<int>(size)) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
           EVP_DecryptFinal_ex(ctx, out + len, &len) == 1;
  }
};

// The GCM paper's test case 14: zero key, zero nonce, one zero block.
bool known_answer(Sealer& sealer) {
  const unsigned char expected_out[16] = {0xce, 0xa7, 0x40, 0x3d, 0x4d, 0x60, 0x6b, 0x6e,
                                          0x07, 0x4e, 0xc5, 0xd3, 0xba, 0xf3, 0x9d, 0x18};
  const unsigned char expected_tag[16] = {0xd0, 0xd1, 0xc8, 0xa7, 0x99, 0x99, 0x6b, 0xf0,
                                          0x26, 0x5b, 0x98, 0xb5, 0xd4, 0x8a, 0xb9, 0x19};
  const unsigned char in[16] = {};
  unsigned char out[16];
  unsigned char tag[kTagSize];
  // The comparisons run only after a successful seal, so out and tag are not read while unset.
  return sealer.seal(Key{}, Nonce{}, in, sizeof in, out, tag) && std::memcmp(out, expected_out, 16) == 0 &&
         std::memcmp(tag, expected_tag, kTagSize) == 0;
}

}  // namespace

// Both correctness checks come before the clock starts, and a failure exits with 1 without
// printing a speed.
int main() {
  Sealer sealer;
  Key key;
  Nonce nonce{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
  std::vector<unsigned char> plain(kRecord);
  // The product wraps to a byte: index 9 gives 279 - 256 = 23. As 31 is odd, all 256 values appear
  // before the pattern repeats.
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 31);
  std::vector<unsigned char> sealed(kRecord);
  std::vector<unsigned char> opened(kRecord);
  unsigned char tag[kTagSize];

  if (!known_answer(sealer)) {
    std::fprintf(stderr, "gcm_speed: the known answer does not match\n");
    return 1;
  }
  if (!sealer.seal(key, nonce, plain.data(), plain.size(), sealed.data(), tag) ||
      !sealer.open(key, nonce, sealed.data(), sealed.size(), opened.data(), tag) || opened != plain) {
    std::fprintf(stderr, "gcm_speed: a sealed record does not open to what was sealed\n");
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRecords; ++i) {
    // The counter fills the first four bytes and the other eight stay zero, so each of the 20000
    // records in the loop has its own nonce.
    std::memcpy(nonce.data(), &i, sizeof i);
    // Each pass hands over the key again, so the time includes key setup as well as encryption and
    // the tag. The same buffers are reused, which keeps allocation out of the figure.
    if (!sealer.seal(key, nonce, plain.data(), plain.size(), sealed.data(), tag)) {
      std::fprintf(stderr, "gcm_speed: sealing failed\n");
      return 1;
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  // Decimal megabytes: 16384 * 20000 / 1e6 = 327.68, so a run of 0.10 s would print about 3277
  // MB/s.
  const double megabytes = static_cast<double>(kRecord) * kRecords / 1e6;
  std::printf("AES-256-GCM, %zu-byte records: %.0f MB/s (%.0f MB in %.2f s)\n", kRecord, megabytes / took.count(),
              megabytes, took.count());
  return 0;
}
