#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/address.hpp"
#include "core/bytes.hpp"

// DNS messages for the core's own lookups: one question (A or AAAA) out, the
// addresses of the reply in. Everything in the reply is outside input: names
// are read with bounded compression, every length is checked against the
// message, and a reply counts only for the query it answers.
namespace core::dns {

enum class RecordType : std::uint16_t { A = 1, AAAA = 28 };

enum class Rcode : std::uint8_t { NoError = 0, ServerFailure = 2, NameError = 3, Refused = 5 };

// A recursive query for `name` (a trailing dot is allowed); refused when the
// name cannot be written as DNS labels.
base::Result<Bytes> buildQuery(std::uint16_t id, std::string_view name, RecordType type);

struct Answer {
  std::uint8_t rcode = 0;
  // Addresses of the asked type, reached from the name through at most a few
  // CNAME records of the same reply.
  std::vector<Address> addresses;
  // The smallest TTL, in seconds, of the records that led to the addresses.
  std::uint32_t ttl = 0;
};

// The reply to the query (`id`, `name`, `type`), or an error when the
// message is not a well-formed reply to that query: a stray or forged
// datagram, which the caller ignores while it waits for the real one.
base::Result<Answer> parseReply(ByteView message, std::uint16_t id, std::string_view name, RecordType type);

}  // namespace core::dns
