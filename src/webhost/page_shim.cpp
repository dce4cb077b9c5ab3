#include "webhost/page_shim.hpp"

#include <nlohmann/json.hpp>

namespace webhost {
namespace {

// Calls made before the socket is open wait in `queue`; calls sent on a
// connection that drops are rejected (the program may or may not have run
// them), and the shim reconnects with a growing pause of at most 5 s. A page
// whose place another tab took stays quiet: two tabs would otherwise take the
// connection from each other forever. Strings go out well-formed: a lone
// surrogate (pasted text can carry one) would make the message unreadable.
constexpr const char* kShim = R"JS((() => {
  const names = @NAMES@;
  const key = new URLSearchParams(location.hash.slice(1)).get("@KEY@");
  const pending = new Map();
  let queue = [];
  let socket = null;
  let ready = false;
  let stopped = false;
  let pause = 100;
  let last = 0;
  const wellFormed = (k, v) => typeof v === "string"
    ? v.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "\ufffd") : v;
  function connect() {
    socket = new WebSocket("ws://" + location.host + "@PATH@?@KEY@=" + encodeURIComponent(key));
    socket.onopen = () => {
      ready = true;
      pause = 100;
      for (const [id, message] of queue) {
        socket.send(message);
        pending.get(id).sent = true;
      }
      queue = [];
    };
    socket.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if ("eval" in message) {
        (0, eval)(message.eval);
        return;
      }
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if ("error" in message) call.reject(new Error(message.error));
      else call.resolve(message.result);
    };
    socket.onclose = (event) => {
      ready = false;
      socket = null;
      const taken = event.code === @TAKEN@;
      for (const [id, call] of pending) {
        if (!call.sent && !taken) continue;
        pending.delete(id);
        call.reject(new Error(taken ? "программа работает с другой вкладкой" : "связь с программой прервалась"));
      }
      if (taken) {
        stopped = true;
        queue = [];
        return;
      }
      setTimeout(connect, pause);
      pause = Math.min(pause * 2, 5000);
    };
  }
  function call(name, args) {
    return new Promise((resolve, reject) => {
      if (!key) return reject(new Error("в адресе страницы нет ключа программы"));
      if (stopped) return reject(new Error("программа работает с другой вкладкой"));
      const id = ++last;
      const message = JSON.stringify({ id, name, args }, wellFormed);
      pending.set(id, { resolve, reject, sent: ready });
      if (ready) socket.send(message);
      else queue.push([id, message]);
    });
  }
  for (const name of names) window[name] = (...args) => call(name, args);
  if (key) connect();
})();)JS";

void replaceAll(std::string& s, const std::string& what, const std::string& with) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

}  // namespace

std::string shimScript(const std::vector<std::string>& names) {
  std::string script = kShim;
  replaceAll(script, "@KEY@", kKeyName);
  replaceAll(script, "@PATH@", kSocketPath);
  replaceAll(script, "@TAKEN@", std::to_string(kTakenOver));
  // Last, so that nothing in a name is taken for a placeholder.
  replaceAll(script, "@NAMES@", nlohmann::json(names).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return script;
}

}  // namespace webhost
