#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The start-up PIN: only a fingerprint is kept, and wrong entries lock the
// entry for a while that doubles with every further miss.
namespace store {

// Lowercase hexadecimal SHA-256 of the fixed prefix and the PIN.
std::string pinFingerprint(std::string_view pin);

// Seconds of lockout after `fails` wrong entries in a row: none for the first
// four, 30 for the fifth, doubling from there, never more than 900.
std::int64_t lockoutWait(std::int64_t fails);

inline constexpr std::int64_t kMaxLockout = 900;

}  // namespace store
