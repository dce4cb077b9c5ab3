// The first bytes a client sends through an entry point, as sniffing reads
// them for a host name. The caller asks again as more bytes arrive, so an
// answer other than "need more" must be final: every longer input gives the
// same answer.
#include "core/routing/sniff.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "pieces.hpp"

namespace {

using core::sniff::Outcome;
using core::sniff::Sniffed;

void checkName(const Sniffed& s) {
  if (s.outcome != Outcome::found) return;
  fuzz::check(!s.name.empty() && s.name.size() <= 255, "a found name has 1 to 255 bytes");
  for (char c : s.name) fuzz::check(!(c >= 'A' && c <= 'Z'), "a found name is lower-case");
}

void checkHidden(const Sniffed& tls, const Sniffed& both) {
  if (tls.encryptedHello) fuzz::check(both.encryptedHello, "a hidden name is reported whatever else is sniffed");
}

void checkFinal(const Sniffed& early, const Sniffed& late) {
  if (early.outcome == Outcome::needMore) return;
  fuzz::check(late.outcome == early.outcome && late.name == early.name && late.encryptedHello == early.encryptedHello,
              "a decided answer stays decided");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Sniffed http = core::sniff::sniffHttp(text);
  Sniffed tls = core::sniff::sniffTls(text);
  Sniffed both = core::sniff::sniffHost(text, true, true);
  checkName(http);
  checkName(tls);
  checkName(both);
  checkHidden(tls, both);
  for (std::string_view piece : fuzz::pieces(text)) {
    std::string_view prefix = text.substr(0, piece.data() - text.data());
    checkFinal(core::sniff::sniffHttp(prefix), http);
    checkFinal(core::sniff::sniffTls(prefix), tls);
    checkFinal(core::sniff::sniffHost(prefix, true, true), both);
  }
  return 0;
}
