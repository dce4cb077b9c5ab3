#include "webhost/page_shim.hpp"

#include <nlohmann/json.hpp>

namespace webhost {
namespace {

// What both carriers share: the calls waiting for their answers, and one
// answer or script from the program. Strings go out well-formed: a lone
// surrogate (pasted text can carry one) would make the message unreadable.
constexpr const char* kCommon = R"JS(  const pending = new Map();
  const wellFormed = (k, v) => typeof v === "string"
    ? v.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "\ufffd") : v;
  function receive(message) {
    if ("eval" in message) {
      (0, eval)(message.eval);
      return;
    }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if ("error" in message) call.reject(new Error(message.error));
    else call.resolve(message.result);
  })JS";

// Calls made before the socket is open wait in `queue`; calls sent on a
// connection that drops are rejected (the program may or may not have run
// them), and the shim reconnects with a growing pause of at most 5 s. A page
// whose place another tab took stays quiet: two tabs would otherwise take the
// connection from each other forever.
constexpr const char* kShim = R"JS((() => {
  const names = @NAMES@;
  const key = new URLSearchParams(location.hash.slice(1)).get("@KEY@");
  let queue = [];
  let socket = null;
  let ready = false;
  let stopped = false;
  let pause = 100;
  let last = 0;
@COMMON@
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
    socket.onmessage = (event) => receive(JSON.parse(event.data));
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

// The embedded browser's carrier: a call is a web message to the program,
// an answer a web message back. The calling function is a hidden global that
// each binding's own start-up script builds on, so bindings can be added one
// script at a time.
constexpr const char* kWebMessageShim = R"JS((() => {
  const view = window.chrome && window.chrome.webview;
  let last = 0;
@COMMON@
  if (view) view.addEventListener("message", (event) => receive(event.data));
  Object.defineProperty(window, "@CALL@", {
    value: (name, args) => new Promise((resolve, reject) => {
      if (!view) return reject(new Error("страница открыта не в окне программы"));
      const id = ++last;
      pending.set(id, { resolve, reject });
      view.postMessage(JSON.parse(JSON.stringify({ id, name, args }, wellFormed)));
    }),
  });
})();)JS";

constexpr const char* kWebMessageCall = "__veltoHostCall";

std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void replaceAll(std::string& s, const std::string& what, const std::string& with) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

}  // namespace

std::string shimScript(const std::vector<std::string>& names) {
  std::string script = kShim;
  replaceAll(script, "@COMMON@", kCommon);
  replaceAll(script, "@KEY@", kKeyName);
  replaceAll(script, "@PATH@", kSocketPath);
  replaceAll(script, "@TAKEN@", std::to_string(kTakenOver));
  // Last, so that nothing in a name is taken for a placeholder.
  replaceAll(script, "@NAMES@", nlohmann::json(names).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return script;
}

std::string webMessageShimScript() {
  std::string script = kWebMessageShim;
  replaceAll(script, "@COMMON@", kCommon);
  replaceAll(script, "@CALL@", kWebMessageCall);
  return script;
}

std::string webMessageBindingScript(const std::string& name) {
  const std::string call = std::string("window.") + kWebMessageCall;
  return call + "&&(window[" + quoted(name) + "]=(...args)=>" + call + "(" + quoted(name) + ",args));";
}

}  // namespace webhost
