#include "core/tun/netstack.hpp"

#include <atomic>
#include <cstring>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/tun/lwip_glue.hpp"

namespace core::tun {

namespace {

std::once_flag gLwipInit;
std::mutex gOwnerMu;
bool gOwned = false;
// The running netstack's clock, which lwIP's timers read through sys_now.
std::atomic<Clock*> gClock{nullptr};

constexpr auto kTimerInterval = std::chrono::milliseconds(TCP_TMR_INTERVAL);

Netstack* owner(const netif* nif) { return static_cast<Netstack*>(nif->state); }

}  // namespace

}  // namespace core::tun

extern "C" u32_t sys_now() {
  core::Clock* clock = core::tun::gClock.load(std::memory_order_acquire);
  auto now = (clock ? *clock : core::systemClock()).now().time_since_epoch();
  return static_cast<u32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

namespace core::tun {

base::Result<std::unique_ptr<Netstack>> Netstack::create(const asio::any_io_executor& ex, PacketDevice& device, int mtu,
                                                         Handler& handler, std::function<void(std::string_view)> warn,
                                                         Clock& clock, std::size_t maxTcpFlows) {
  {
    std::lock_guard lock(gOwnerMu);
    if (gOwned) return base::Error("стек TCP/IP адаптера уже занят другим экземпляром ядра");
    gOwned = true;
  }
  std::call_once(gLwipInit, [] { lwip_init(); });
  gClock.store(&clock, std::memory_order_release);
  std::unique_ptr<Netstack> stack(new Netstack(ex, device, mtu, handler, std::move(warn), clock, maxTcpFlows));
  if (auto err = stack->open()) return err->wrap("стек TCP/IP адаптера");
  return stack;
}

Netstack::Netstack(const asio::any_io_executor& ex, PacketDevice& device, int mtu, Handler& handler,
                   std::function<void(std::string_view)> warn, Clock& clock, std::size_t maxTcpFlows)
    : ex_(ex),
      device_(device),
      mtu_(mtu),
      handler_(handler),
      warn_(std::move(warn)),
      maxTcpFlows_(maxTcpFlows),
      timer_(clock, ex) {}

base::MaybeError Netstack::open() {
  netif_ = std::make_unique<netif>();
  std::memset(netif_.get(), 0, sizeof(netif));
  if (netif_add(netif_.get(), IP4_ADDR_ANY4, IP4_ADDR_ANY4, IP4_ADDR_ANY4, this, &Netstack::initNetif, &ip_input) ==
      nullptr) {
    netif_.reset();
    return base::Error("интерфейс не добавлен");
  }
  netif_set_default(netif_.get());
  netif_set_link_up(netif_.get());
  netif_set_up(netif_.get());

  tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_ANY);
  if (pcb == nullptr) return base::Error("нет памяти");
  if (tcp_bind(pcb, IP_ANY_TYPE, 0) != ERR_OK) {
    tcp_abort(pcb);
    return base::Error("слушающий сокет не создан");
  }
  listener_ = tcp_listen_with_backlog(pcb, TCP_DEFAULT_LISTEN_BACKLOG);
  if (listener_ == nullptr) {
    tcp_abort(pcb);
    return base::Error("слушающий сокет не создан");
  }
  tcp_arg(listener_, this);
  tcp_accept(listener_, &Netstack::onAccept);
  return std::nullopt;
}

Netstack::~Netstack() {
  stop();
  if (listener_ != nullptr) tcp_close(listener_);
  if (netif_ != nullptr) netif_remove(netif_.get());
  gClock.store(nullptr, std::memory_order_release);
  std::lock_guard lock(gOwnerMu);
  gOwned = false;
}

err_t Netstack::initNetif(netif* nif) {
  Netstack* self = owner(nif);
  nif->name[0] = 'v';
  nif->name[1] = 't';
  nif->mtu = static_cast<u16_t>(self->mtu_);
  nif->mtu6 = nif->mtu;
  nif->output = [](netif* n, pbuf* p, const ip4_addr_t*) -> err_t {
    owner(n)->scratch_.resize(p->tot_len);
    pbuf_copy_partial(p, owner(n)->scratch_.data(), p->tot_len, 0);
    owner(n)->output(owner(n)->scratch_);
    return ERR_OK;
  };
  nif->output_ip6 = [](netif* n, pbuf* p, const ip6_addr_t*) -> err_t {
    owner(n)->scratch_.resize(p->tot_len);
    pbuf_copy_partial(p, owner(n)->scratch_.data(), p->tot_len, 0);
    owner(n)->output(owner(n)->scratch_);
    return ERR_OK;
  };
  return ERR_OK;
}

bool Netstack::output(ByteView packet) {
  if (device_.writePacket(packet)) return true;
  ++counters_.writesLost;
  return false;
}

void Netstack::input(ByteView bytes) {
  auto inspected = inspect(bytes);
  if (const Drop* drop = std::get_if<Drop>(&inspected)) {
    ++counters_.dropped[static_cast<std::size_t>(*drop)];
    return;
  }
  const Packet& p = std::get<Packet>(inspected);
  if (p.protocol == Protocol::udp) return handler_.onUdp(p);

  if (tcpFlows_ < maxTcpFlows_) atLimit_ = false;
  if ((p.flags & (tcpflag::syn | tcpflag::ack | tcpflag::rst)) == tcpflag::syn && tcpFlows_ >= maxTcpFlows_)
    return refuse(p);

  // Taking connections to any address and port. lwIP 2.1 delivers a packet
  // only to an address of its interface (ip4_input_accept, ip6_input_accept)
  // and a SYN only to a listener of its port, with no hook to widen either.
  // Before each packet the interface is therefore given the packet's
  // destination as its one address, and the single listener (bound to any
  // address) the destination's port. Both are plain field writes: the
  // setters would tell lwIP's TCP that the address changed and drop the
  // connections made on the previous one. Packets of a known connection
  // find its pcb before any listener; a new connection's pcb copies the
  // address and port it was made for, which is the original destination
  // that routing needs. Nothing else reads these fields between packets, as
  // lwIP runs only here and in its timers, on this thread.
  if (p.destination.v6) {
    netif_->ip6_addr[0] = ipAddrOf(p.destination);
    netif_->ip6_addr_state[0] = IP6_ADDR_PREFERRED;
  } else {
    netif_->ip_addr = ipAddrOf(p.destination);
  }
  listener_->local_port = p.destination.port;

  pbuf* b = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(p.ip.size()), PBUF_RAM);
  if (b == nullptr) return;
  pbuf_take(b, p.ip.data(), static_cast<u16_t>(p.ip.size()));
  if (netif_->input(b, netif_.get()) != ERR_OK) pbuf_free(b);
}

void Netstack::refuse(const Packet& syn) {
  ++counters_.tcpRefused;
  if (!atLimit_) {
    atLimit_ = true;
    if (warn_)
      warn_("адаптер: открыто " + std::to_string(maxTcpFlows_) +
            " соединений TCP, больше не принимается; новые получают отказ (RST)");
  }
  ip_addr_t local = ipAddrOf(syn.destination);
  ip_addr_t remote = ipAddrOf(syn.source);
  auto ack = static_cast<u32_t>(syn.seq + 1 + syn.payload.size());
  tcp_rst(nullptr, 0, ack, &local, &remote, syn.destination.port, syn.source.port);
}

err_t Netstack::onAccept(void* arg, tcp_pcb* pcb, err_t err) {
  auto* self = static_cast<Netstack*>(arg);
  if (err != ERR_OK || pcb == nullptr) return ERR_VAL;
  // Handshakes that were under way when the limit was reached, or when the
  // netstack stopped.
  if (!self->running_ || self->tcpFlows_ >= self->maxTcpFlows_) {
    ++self->counters_.tcpRefused;
    tcp_abort(pcb);
    return ERR_ABRT;
  }
  self->handler_.onTcp(std::make_unique<TcpFlow>(self->ex_, pcb, self->tcpFlows_));
  return ERR_OK;
}

void Netstack::start() {
  if (running_) return;
  running_ = true;
  asio::co_spawn(ex_, runTimers(), asio::detached);
}

asio::awaitable<void> Netstack::runTimers() {
  while (running_) {
    timer_.expiresAfter(kTimerInterval);
    // Awaited on a line of its own: GCC 12 miscompiles co_await inside ||.
    bool fired = co_await timer_.wait();
    if (!fired || !running_) break;
    sys_check_timeouts();
  }
}

void Netstack::stop() {
  running_ = false;
  timer_.cancel();
  // Each abort tells the flow's owner through its error callback and
  // unlinks the pcb, so the lists empty.
  while (tcp_active_pcbs != nullptr) tcp_abort(tcp_active_pcbs);
  while (tcp_tw_pcbs != nullptr) tcp_abort(tcp_tw_pcbs);
}

}  // namespace core::tun
