// The proxy core's configuration document: any text, so the loader meets
// broken JSON, members of the wrong type, numbers out of every range and
// members it does not know.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "check.hpp"
#include "core/address.hpp"
#include "core/config/load.hpp"
#include "core/transport/ws_frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = core::config::Load(text, "json");
  if (!config) return 0;
  fuzz::check(!config->inbounds.empty() && !config->outbounds.empty(), "a loaded document has inbounds and outbounds");
  for (const auto& entry : config->inbounds) {
    const auto& in = std::get<core::config::HttpInbound>(entry.settings);
    fuzz::check(in.port != 0, "an entry point listens on a port");
    fuzz::check(core::Address::fromText(in.listen).kind != core::Address::Kind::Domain,
                "an entry point listens on an address literal");
  }
  for (const auto& out : config->outbounds) {
    const auto* vless = std::get_if<core::config::Vless>(&out.settings);
    if (vless && vless->stream.ws && vless->stream.tls) {
      fuzz::check(vless->stream.tls->alpn == std::vector<std::string>{std::string(core::ws::kAlpn)},
                  "WebSocket over TLS offers http/1.1 alone");
    }
  }
  return 0;
}
