#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "bindings/bindings.hpp"

namespace bindings {
namespace {

using webhost::Param;

// The host the answers of one host's calls go to, until stop().
struct Outlet {
  std::mutex mu;
  webhost::Host* host = nullptr;
};

std::mutex registryMu;
std::map<webhost::Host*, std::shared_ptr<Outlet>>& registry() {
  static std::map<webhost::Host*, std::shared_ptr<Outlet>> outlets;
  return outlets;
}

std::shared_ptr<Outlet> outletOf(webhost::Host& host) {
  std::lock_guard lock(registryMu);
  auto& slot = registry()[&host];
  if (!slot) {
    slot = std::make_shared<Outlet>();
    slot->host = &host;
  }
  return slot;
}

bool knownShape(const std::vector<Param>& p) {
  using enum Param;
  return p.empty() || p == std::vector{Boolean} || p == std::vector{Text} || p == std::vector{Text, Text} ||
         p == std::vector{Number};
}

// The largest integer a double carries exactly: the page's ids stay below it.
constexpr double kExactInteger = 9007199254740992.0;

struct Call {
  std::shared_ptr<Outlet> outlet;
  session::Gate* gate;
  bool gated;
  std::shared_ptr<const webhost::Native> fn;
  std::int64_t id;
  std::vector<webhost::Arg> args;
  std::uint64_t generation;
};

void deliver(const Call& call, std::string answer, std::uint64_t done) {
  std::lock_guard lock(call.outlet->mu);
  webhost::Host* host = call.outlet->host;
  if (!host) return;
  host->dispatch([host, gate = call.gate, gated = call.gated, id = call.id, answer = std::move(answer), done] {
    // An identity change between the end of the call and now makes the
    // answer stale as well.
    const bool stale = gated && gate->Generation() != done;
    host->eval(deliveryScript(id, stale ? std::string(kCancelled) : answer));
  });
}

void perform(Call call) {
  std::string answer(kCancelled);
  std::uint64_t done = call.generation;
  if (call.gated) {
    // The generation is read after the function, still under the gate: a
    // change the call made itself (sign-in, sign-out, a 401) does not cancel
    // its own answer.
    call.gate->Run(call.generation, [&] {
      answer = (*call.fn)(call.args);
      done = call.gate->Generation();
    });
  } else {
    answer = (*call.fn)(call.args);
  }
  deliver(call, std::move(answer), done);
}

}  // namespace

std::string deliveryScript(std::int64_t id, std::string_view answer) {
  return "window.__veltoDone(" + std::to_string(id) + ", " +
         nlohmann::json(answer).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
}

std::string wrapperScript(const std::string& name) {
  auto literal = [](const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // A call the host refuses (arguments that do not fit) rejects the page's
  // promise with the host's text instead of leaving it waiting for ever.
  return "window[" + literal(name) +
         "]=function(){var a=Array.prototype.slice.call(arguments);"
         "return new Promise(function(resolve,reject){var id=++window.__veltoN;window.__veltoWait[id]=resolve;"
         "Promise.resolve(window[" +
         literal("_" + name) +
         "].apply(null,[id].concat(a))).catch(function(e){delete window.__veltoWait[id];reject(e)})})};";
}

base::MaybeError bindAsync(webhost::Host& host, session::Gate& gate, const std::string& name,
                           std::vector<webhost::Param> params, bool gated, webhost::Native fn) {
  if (!knownShape(params)) return base::Error("bindAsync: неизвестный вид функции для " + name);
  auto outlet = outletOf(host);
  auto shared = std::make_shared<const webhost::Native>(std::move(fn));
  std::vector<Param> inner{Param::Number};
  inner.insert(inner.end(), params.begin(), params.end());
  host.bind("_" + name, std::move(inner), [outlet, &gate, gated, shared](const std::vector<webhost::Arg>& args) {
    const double id = std::get<double>(args.front());
    // Only the page's own wrapper calls this, always with a whole number;
    // anything else gets no call (and no answer to misdeliver).
    if (!(std::abs(id) <= kExactInteger) || id != std::trunc(id)) return std::string();
    Call call{outlet,           &gate, gated, shared, static_cast<std::int64_t>(id), {args.begin() + 1, args.end()},
              gate.Generation()};
    try {
      std::thread(perform, std::move(call)).detach();
    } catch (const std::system_error&) {
      // Out of threads: the page still gets an answer, an error envelope.
      Call failed{outlet, &gate, false, shared, static_cast<std::int64_t>(id), {}, 0};
      deliver(failed, nlohmann::json{{"error", "не удалось начать вызов: системе не хватает потоков"}}.dump(), 0);
    }
    return std::string();
  });
  host.init(wrapperScript(name));
  return std::nullopt;
}

void stop(webhost::Host& host) {
  std::shared_ptr<Outlet> outlet;
  {
    std::lock_guard lock(registryMu);
    auto it = registry().find(&host);
    if (it == registry().end()) return;
    outlet = it->second;
    registry().erase(it);
  }
  std::lock_guard lock(outlet->mu);
  outlet->host = nullptr;
}

}  // namespace bindings
