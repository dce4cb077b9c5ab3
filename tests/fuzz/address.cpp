// Addresses as the proxy protocols carry them (type byte, then the address)
// and as text. Binary addresses must encode back to the bytes they came from;
// text literals must be read exactly as the system's own reader reads them,
// since a literal we misread would be dialled as a different host.
#include "core/address.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "pieces.hpp"

namespace {

void checkBinary(std::string_view text) {
  core::Address address;
  auto used = core::readAddress(fuzz::bytes(text), address);
  if (!used) return;
  fuzz::check(*used <= text.size(), "an address takes no more than it was given");
  core::Bytes encoded;
  fuzz::check(!core::appendAddress(encoded, address), "a read address encodes");
  fuzz::check(std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()) == text.substr(0, *used),
              "a read address encodes to the bytes it came from");
}

template <int family, std::size_t size, class Parse>
void checkLiteral(std::string_view text, Parse parse) {
  std::array<std::uint8_t, size> system{};
  bool systemReads =
      text.find('\0') == std::string_view::npos && inet_pton(family, std::string(text).c_str(), system.data()) == 1;
  auto ours = parse(text);
  fuzz::check(ours.has_value() == systemReads, "an address literal is read as the system reads it");
  if (ours) fuzz::check(*ours == system, "an address literal has the value the system reads");
}

void checkText(std::string_view text) {
  checkLiteral<AF_INET, 4>(text, core::parseIPv4);
  checkLiteral<AF_INET6, 16>(text, core::parseIPv6);
  core::Address address = core::Address::fromText(text);
  if (address.kind == core::Address::Kind::Domain) {
    fuzz::check(address.domain == text, "a name stays as it was written");
    return;
  }
  fuzz::check(core::Address::fromText(address.text()) == address, "an address literal prints as itself");
  if (address.kind == core::Address::Kind::IPv4) fuzz::check(address.text() == text, "IPv4 has one spelling");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkBinary(text);
  checkText(text);
  return 0;
}
