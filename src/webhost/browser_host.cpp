#include "webhost/browser_host.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>

#include "base/text.hpp"
#include "webhost/page_messages.hpp"
#include "webhost/page_shim.hpp"

namespace webhost {
namespace {

// 256 bits: far past guessing, and the comparison below gives nothing away.
constexpr std::size_t kKeyBytes = 32;

// The value of `name` in the query of `target`, as sent (the key is hex, so
// it needs no decoding).
std::string_view queryValue(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

bool sameKey(std::string_view given, const std::string& key) {
  return given.size() == key.size() && CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
}

}  // namespace

base::Result<std::unique_ptr<BrowserHost>> BrowserHost::start(std::unique_ptr<UiLoop> loop) {
  unsigned char bytes[kKeyBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return base::Error("страница: не получить случайный ключ");
  std::unique_ptr<BrowserHost> host(new BrowserHost(text::hex(bytes), std::move(loop)));
  auto address = host->server_->start();
  if (!address) return address.error();
  host->address_ = *address;
  return host;
}

BrowserHost::BrowserHost(std::string key, std::unique_ptr<UiLoop> loop)
    : key_(std::move(key)),
      loop_(std::move(loop)),
      server_(std::make_unique<PageServer>(static_cast<Extension*>(this))) {}

BrowserHost::~BrowserHost() { server_.reset(); }

void BrowserHost::init(const std::string& script) {
  std::lock_guard lock(mu_);
  scripts_.push_back(script);
}

void BrowserHost::bind(const std::string& name, std::vector<Param> params, Native fn) {
  std::lock_guard lock(mu_);
  bindings_[name] = Binding{std::move(params), std::move(fn)};
}

void BrowserHost::navigate(const std::string& url) {
  std::printf("page: %s#%s=%s\n", url.c_str(), kKeyName, key_.c_str());
  std::fflush(stdout);
}

void BrowserHost::eval(const std::string& script) {
  std::shared_ptr<Channel> page;
  {
    std::lock_guard lock(mu_);
    page = page_;
  }
  if (page) page->send(evalMessage(script));
}

void BrowserHost::dispatch(std::function<void()> fn) { loop_->dispatch(std::move(fn)); }

void BrowserHost::run() { loop_->run(); }

void BrowserHost::terminate() { loop_->terminate(); }

std::vector<std::string> BrowserHost::startScripts() {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const auto& [name, binding] : bindings_) names.push_back(name);
  std::vector<std::string> scripts{shimScript(names)};
  scripts.insert(scripts.end(), scripts_.begin(), scripts_.end());
  return scripts;
}

std::string_view BrowserHost::socketPath() { return kSocketPath; }

bool BrowserHost::admit(std::string_view target, std::string_view origin) {
  // Both checks always run, so the answer takes as long whichever fails.
  const bool ownOrigin = origin == server_->origin();
  const bool key = sameKey(queryValue(target, kKeyName), key_);
  return ownOrigin && key;
}

void BrowserHost::opened(std::shared_ptr<Channel> channel) {
  std::shared_ptr<Channel> previous;
  {
    std::lock_guard lock(mu_);
    previous = std::exchange(page_, std::move(channel));
  }
  if (previous) previous->close(kTakenOver, "taken over");
}

void BrowserHost::received(const std::shared_ptr<Channel>& channel, std::string text) {
  auto call = parseCall(text);
  if (!call) {
    channel->close(1008, "bad message");
    return;
  }
  dispatch([this, channel, id = call->id, name = std::move(call->name), args = std::move(call->args)] {
    answer(channel, id, name, args);
  });
}

void BrowserHost::closed(const std::shared_ptr<Channel>& channel) {
  std::lock_guard lock(mu_);
  if (page_ == channel) page_.reset();
}

void BrowserHost::answer(const std::shared_ptr<Channel>& channel, std::int64_t id, const std::string& name,
                         const std::string& args) {
  Binding binding;
  {
    std::lock_guard lock(mu_);
    auto it = bindings_.find(name);
    if (it == bindings_.end()) {
      channel->send(errorMessage(id, "программа не знает функции " + name));
      return;
    }
    binding = it->second;
  }
  auto converted = convertArgs(name, binding.params, args);
  if (!converted) {
    channel->send(errorMessage(id, converted.error().text()));
    return;
  }
  channel->send(resultMessage(id, binding.fn(*converted)));
}

}  // namespace webhost
