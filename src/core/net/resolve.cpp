/*
 * Turns a host into endpoints: a literal address is answered directly, a given NameResolver is
 * asked next, and otherwise the system's blocking lookup runs on a detached thread. That lookup
 * cannot be interrupted, so a cancelled task simply stops waiting and the thread may outlive it.
 * They therefore meet only in a shared Lookup, whose mutex decides whether the result is still
 * wanted.
 */
#include "core/net/resolve.hpp"

#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "core/net/signal.hpp"

namespace core {

namespace {

using asio::ip::tcp;

// What the lookup thread and the waiting task share. The thread never
// touches the task's objects directly: it posts to the task's executor, and
// only while the task still waits, which keeps the executor's context alive.
struct Lookup {
  std::mutex mu;
  bool waiting = true;  // cleared by the task when it stops waiting
  asio::any_io_executor ex;
  Signal* wake = nullptr;  // the task's, touched on its thread only
  bool done = false;
  boost::system::error_code ec;
  std::vector<tcp::endpoint> endpoints;
};

// Runs on the lookup thread with an I/O context of its own; nothing of the task's is used until
// the lock is held.
void lookUp(const std::shared_ptr<Lookup>& lookup, const std::string& host, const std::string& port) {
  asio::io_context local;
  tcp::resolver resolver(local);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, port, asio::ip::resolver_base::numeric_service, ec);
  std::vector<tcp::endpoint> endpoints;
  if (!ec)
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  std::lock_guard lock(lookup->mu);
  // The lock is kept through the post below, so the task cannot stop waiting, and its executor
  // cannot go away, between this check and the post.
  if (!lookup->waiting) return;
  lookup->ec = ec;
  lookup->endpoints = std::move(endpoints);
  lookup->done = true;
  asio::post(lookup->ex, [lookup] {
    // The task may have ended before this handler runs; wake is then null.
    if (lookup->wake) lookup->wake->notify();
  });
}

}  // namespace

asio::awaitable<std::vector<tcp::endpoint>> resolveHost(const std::string& host, std::uint16_t port,
                                                        Operations* operations, NameResolver* names) {
  boost::system::error_code ec;
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) co_return std::vector<tcp::endpoint>{tcp::endpoint(literal, port)};
  if (names) {
    std::vector<tcp::endpoint> endpoints;
    for (const auto& address : co_await names->resolve(host, operations)) endpoints.emplace_back(address, port);
    co_return endpoints;
  }

  auto ex = co_await asio::this_coro::executor;
  auto lookup = std::make_shared<Lookup>();
  lookup->ex = ex;
  Signal wake(ex);
  lookup->wake = &wake;
  bool cancelled = false;
  std::optional<Operations::Registration> registration;
  if (operations)
    registration.emplace(operations->add([&] {
      cancelled = true;
      wake.notify();
    }));
  // Declared after wake and the registration, so it is destroyed before them and clears the
  // pointer while the signal still exists, on a throw as well.
  struct StopWaiting {
    Lookup& l;
    ~StopWaiting() {
      std::lock_guard lock(l.mu);
      l.waiting = false;
      l.wake = nullptr;
    }
  } stopWaiting{*lookup};

  // Registering with an instance that is already closing runs the cancel at once; no thread is
  // started then.
  if (!cancelled) {
    try {
      std::thread(lookUp, lookup, host, std::to_string(port)).detach();
    } catch (const std::system_error& e) {
      throw boost::system::system_error(asio::error::no_memory, std::string("поиск имени не запущен: ") + e.what());
    }
  }
  for (;;) {
    if (cancelled)
      throw boost::system::system_error(asio::error::operation_aborted, "поиск имени " + host + " прерван");
    {
      // Released before the wait below: held across it, the lock would keep the lookup thread from
      // delivering its result.
      std::lock_guard lock(lookup->mu);
      if (lookup->done) break;
    }
    co_await wake.wait();
  }
  // Read without the lock, since the thread writes nothing here after setting done.
  if (lookup->ec) throw boost::system::system_error(lookup->ec, "имя " + host + " не найдено");
  co_return std::move(lookup->endpoints);
}

}  // namespace core
