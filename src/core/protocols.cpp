/*
 * Turns configuration entries into the outbounds and inbounds that serve them. std::visit picks
 * the lambda for the settings alternative held, and that lambda passes on what it needs from the
 * Environment. There is no catch-all lambda, so a new alternative does not compile until it is
 * handled here.
 */
#include "core/protocols.hpp"

#include <variant>

#include "core/inbound/http_entry.hpp"
#include "core/outbound/freedom_outbound.hpp"
#include "core/outbound/vless_outbound.hpp"
#include "core/transport/dialer.hpp"

namespace core {

namespace {

// Gathers the call operators of several lambdas into one object, so overload resolution picks the
// lambda by the alternative's type. Without the using-declaration the calls would be ambiguous
// between the bases.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the bases from the lambdas listed in the braces, whose types cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

base::Result<std::unique_ptr<Outbound>> makeOutbound(const config::Outbound& settings, const Environment& env) {
  using Made = base::Result<std::unique_ptr<Outbound>>;
  // Each lambda names Made as its return type because visit needs one common type, while the
  // bodies return errors and pointers.
  auto made = std::visit(Overloaded{
                             [&](const config::Vless& v) -> Made {
                               auto transport = transport::composeDialer(v.stream, v.address, env.dial);
                               if (!transport) return transport.error();
                               return std::unique_ptr<Outbound>(std::make_unique<VlessOutbound>(
                                   v, std::move(*transport), *env.dial.clock, env.dial.operations));
                             },
                             [&](const config::Freedom&) -> Made {
                               return std::unique_ptr<Outbound>(std::make_unique<FreedomOutbound>(env.dial));
                             },
                             [&](const config::Blackhole&) -> Made {
                               return std::unique_ptr<Outbound>(std::make_unique<BlackholeOutbound>());
                             },
                         },
                         settings.settings);
  // The tag in the message tells the user which of several outbounds failed.
  if (!made) return made.error().wrap("исходящее подключение " + settings.tag);
  return made;
}

std::unique_ptr<Inbound> makeInbound(const config::Inbound& settings, const Environment& env) {
  const auto& c = env.config;
  auto* traffic = env.counters.find(settings.tag);
  // Null means this direction is not counted: either the tag has no counters or its switch is off.
  // The directions are independent, so uplink can be set while downlink is null. The pointers lead
  // into env.counters, which must outlive the inbound.
  auto* uplink = traffic && c.statsInboundUplink ? &traffic->uplink : nullptr;
  auto* downlink = traffic && c.statsInboundDownlink ? &traffic->downlink : nullptr;
  return std::visit(
      Overloaded{
          [&](const config::HttpInbound& h) -> std::unique_ptr<Inbound> {
            // env.dial.clock is dereferenced here, for TUN and for VLESS outbounds, so it must be
            // set before these are made.
            return std::make_unique<http::HttpEntry>(
                env.io, http::InboundContext{h, env.router, env.outbounds, uplink, downlink, env.warn, env.live},
                *env.dial.clock);
          },
          [&](const config::TunInbound& t) -> std::unique_ptr<Inbound> {
            // Designated initializers must follow the declaration order of the TunContext fields.
            return std::make_unique<tun::TunEntry>(env.io, tun::TunContext{.settings = t,
                                                                           .router = env.router,
                                                                           .outbounds = env.outbounds,
                                                                           .uplink = uplink,
                                                                           .downlink = downlink,
                                                                           .warn = env.warn,
                                                                           .live = env.live,
                                                                           .openAdapter = env.openAdapter,
                                                                           .socketMark = env.dial.socketMark,
                                                                           .physical = env.dial.physical,
                                                                           .clock = *env.dial.clock});
          },
      },
      settings.settings);
}

}  // namespace core
