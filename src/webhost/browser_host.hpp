#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.hpp"
#include "webhost/host.hpp"
#include "webhost/page_server.hpp"
#include "webhost/ui_loop.hpp"

// The host for any browser: the page server on loopback plus one WebSocket on
// the same listener that carries the bound functions' calls and the scripts
// the program runs in the page.
//
// Only the page this host served may use the socket: the address that
// navigate() prints carries a per-run random key in its fragment (which a
// browser never sends anywhere), the shim presents it when it connects, and
// the handshake goes ahead only with that key and the page's own Origin.
//
// One page at a time: a new connection (a reload, or the address opened in a
// second tab) takes over, and the one it replaces is closed with a code that
// tells that page not to come back, so two tabs never fight over the program.
namespace webhost {

class BrowserHost final : public Host, private Extension {
 public:
  // Makes the run's key and starts the page server. The bound functions and
  // dispatched work run on `loop`'s thread.
  static base::Result<std::unique_ptr<BrowserHost>> start(std::unique_ptr<UiLoop> loop = queueLoop());
  ~BrowserHost() override;

  // The page address, "http://127.0.0.1:PORT/".
  const std::string& address() const { return address_; }

  void init(const std::string& script) override;
  void bind(const std::string& name, std::vector<Param> params, Native fn) override;
  // Prints "page: <url>#k=<key>" as one line on standard output; a person or
  // a test opens it in a browser.
  void navigate(const std::string& url) override;
  // Sends the script to the connected page; with no page connected it has
  // nothing to act on and is dropped.
  void eval(const std::string& script) override;
  void dispatch(std::function<void()> fn) override;
  void run() override;
  void terminate() override;
  void reveal() override {}
  void* window() override { return nullptr; }

 private:
  struct Binding {
    std::vector<Param> params;
    Native fn;
  };

  BrowserHost(std::string key, std::unique_ptr<UiLoop> loop);

  std::vector<std::string> startScripts() override;
  std::string_view socketPath() override;
  bool admit(std::string_view target, std::string_view origin) override;
  void opened(std::shared_ptr<Channel> channel) override;
  void received(const std::shared_ptr<Channel>& channel, std::string text) override;
  void closed(const std::shared_ptr<Channel>& channel) override;

  void answer(const std::shared_ptr<Channel>& channel, std::int64_t id, const std::string& name,
              const std::string& args);

  const std::string key_;
  std::string address_;

  std::mutex mu_;  // guards the three below
  std::map<std::string, Binding> bindings_;
  std::vector<std::string> scripts_;
  std::shared_ptr<Channel> page_;

  const std::unique_ptr<UiLoop> loop_;

  // Last: destroyed first, so its thread ends before what it calls into.
  std::unique_ptr<PageServer> server_;
};

}  // namespace webhost
