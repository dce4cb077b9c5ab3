// DNS replies from the network, read as the answer to a fixed query whose id
// and question the input's first bytes choose. Whatever the reply, the reader
// ends (compression pointers bounded), and an accepted answer holds only
// addresses of the asked family, with no TTL unless it holds addresses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "check.hpp"
#include "core/dns/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  core::ByteView message(data, size);
  const std::uint16_t id = size >= 2 ? static_cast<std::uint16_t>((data[0] << 8) | data[1]) : 0;
  for (auto type : {core::dns::RecordType::A, core::dns::RecordType::AAAA}) {
    for (const char* name : {"www.example.net", "a"}) {
      auto answer = core::dns::parseReply(message, id, name, type);
      if (!answer) continue;
      const auto kind = type == core::dns::RecordType::A ? core::Address::Kind::IPv4 : core::Address::Kind::IPv6;
      for (const auto& a : answer->addresses) fuzz::check(a.kind == kind, "only addresses of the asked family");
      fuzz::check(!answer->addresses.empty() || answer->ttl == 0, "no TTL without addresses");
      fuzz::check(answer->rcode == 0 || answer->addresses.empty(), "a failure carries no addresses");
    }
  }
  // The query for any name the input spells either builds or is refused, and
  // a built one is a reply's question: a reply made of it is taken.
  std::string name(reinterpret_cast<const char*>(data), size);
  auto query = core::dns::buildQuery(7, name, core::dns::RecordType::A);
  if (query) {
    core::Bytes reply = *query;
    reply[2] |= 0x80;
    fuzz::check(core::dns::parseReply(reply, 7, name, core::dns::RecordType::A).ok(), "the echo of a query is a reply");
  }
  return 0;
}
