/*
 * Bridges lwIP's callbacks to coroutines for one TCP connection. The callbacks queue buffers or
 * set flags and then notify a signal; readSome and write wait on those signals and recheck the
 * state after each wake-up. A null pcb_ means lwIP's connection is no longer ours to touch,
 * whether it failed or was closed here, so it is tested again after every wait.
 */
#include "core/tun/tcp_flow.hpp"

#include <algorithm>

#include <boost/system/system_error.hpp>

#include "core/tun/lwip_glue.hpp"

namespace core::tun {

namespace {

[[noreturn]] void fail(bool reset) {
  throw boost::system::system_error(reset ? asio::error::connection_reset : asio::error::operation_aborted);
}

}  // namespace

TcpFlow::TcpFlow(const asio::any_io_executor& ex, tcp_pcb* pcb, std::size_t& live)
    : pcb_(pcb),
      live_(live),
      source_(endpointOf(pcb->remote_ip, pcb->remote_port)),
      destination_(endpointOf(pcb->local_ip, pcb->local_port)),
      readable_(ex),
      writable_(ex) {
  ++live_;
  tcp_arg(pcb_, this);
  tcp_recv(pcb_, &TcpFlow::onRecv);
  tcp_sent(pcb_, &TcpFlow::onSent);
  tcp_err(pcb_, &TcpFlow::onError);
  // Writes are whole messages of the relay; holding them back for more only
  // adds delay.
  tcp_nagle_disable(pcb_);
}

TcpFlow::~TcpFlow() {
  close();
  --live_;
}

asio::awaitable<std::size_t> TcpFlow::readSome(asio::mutable_buffer into) {
  while (!readable()) co_await readable_.wait();
  if (pending_.empty()) {
    // Queued bytes are handed out before any ending is reported: then 0 after a FIN, otherwise an
    // exception once the pcb is gone.
    if (pcb_ == nullptr && !finished_) fail(reset_);
    co_return 0;
  }
  pbuf*& front = pending_.front();
  auto n = static_cast<std::uint16_t>(std::min<std::size_t>(into.size(), front->tot_len));
  pbuf_copy_partial(front, into.data(), n, 0);
  // Frees only what was copied: reading 1000 bytes of a 1460-byte chain leaves 460 at the front
  // for the next call.
  front = pbuf_free_header(front, n);
  if (front == nullptr) pending_.pop_front();
  // The program may send this much more now.
  if (pcb_ != nullptr) tcp_recved(pcb_, n);
  if (uplink_) *uplink_ += n;
  co_return n;
}

asio::awaitable<void> TcpFlow::waitReadable() {
  // Waits once, not in a loop, so wake() can return control with nothing to read.
  if (!readable()) co_await readable_.wait();
}

asio::awaitable<void> TcpFlow::write(asio::const_buffer data) {
  const auto* at = static_cast<const std::uint8_t*>(data.data());
  std::size_t left = data.size();
  while (left > 0) {
    if (pcb_ == nullptr) fail(reset_);
    // tcp_write takes a 16-bit length, hence the 0xFFFF cap; larger data goes out over several
    // rounds.
    std::size_t room = std::min<std::size_t>({tcp_sndbuf(pcb_), left, 0xFFFF});
    err_t err = room == 0 ? static_cast<err_t>(ERR_MEM)
                          : tcp_write(pcb_, at, static_cast<std::uint16_t>(room), TCP_WRITE_FLAG_COPY);
    if (err == ERR_MEM) {
      // Full until the program acknowledges some of what it was sent.
      tcp_output(pcb_);
      co_await writable_.wait();
      continue;
    }
    if (err != ERR_OK) fail(true);
    at += room;
    left -= room;
  }
  if (pcb_ != nullptr) tcp_output(pcb_);
  if (downlink_) *downlink_ += data.size();
}

void TcpFlow::finishWrite() {
  if (pcb_ != nullptr) tcp_shutdown(pcb_, 0, 1);
}

tcp_pcb* TcpFlow::detach() {
  tcp_pcb* pcb = pcb_;
  pcb_ = nullptr;
  if (pcb != nullptr) {
    tcp_arg(pcb, nullptr);
    tcp_recv(pcb, nullptr);
    tcp_sent(pcb, nullptr);
    tcp_err(pcb, nullptr);
  }
  return pcb;
}

void TcpFlow::release() {
  for (pbuf* p : pending_) pbuf_free(p);
  pending_.clear();
  readable_.notify();
  writable_.notify();
}

void TcpFlow::close() {
  // Detaching first keeps tcp_abort from calling onError on this object.
  if (tcp_pcb* pcb = detach()) {
    // lwIP finishes the close alone; only when it cannot even start one
    // (no memory for the FIN) does the program get a reset.
    if (tcp_close(pcb) != ERR_OK) tcp_abort(pcb);
  }
  release();
}

void TcpFlow::abort() {
  if (tcp_pcb* pcb = detach()) tcp_abort(pcb);
  reset_ = true;
  release();
}

err_t TcpFlow::onRecv(void* arg, tcp_pcb*, pbuf* p, err_t) {
  auto* self = static_cast<TcpFlow*>(arg);
  if (p == nullptr) {
    self->finished_ = true;
  } else {
    // Returning ERR_OK makes the pbuf ours to free; the window stays reduced until readSome calls
    // tcp_recved.
    self->pending_.push_back(p);
  }
  self->readable_.notify();
  return ERR_OK;
}

err_t TcpFlow::onSent(void* arg, tcp_pcb*, std::uint16_t) {
  static_cast<TcpFlow*>(arg)->writable_.notify();
  return ERR_OK;
}

void TcpFlow::onError(void* arg, err_t) {
  // lwIP has freed the pcb already.
  auto* self = static_cast<TcpFlow*>(arg);
  // Cleared so that no later call touches freed memory; pending_ stays, so received bytes remain
  // readable.
  self->pcb_ = nullptr;
  self->reset_ = true;
  self->readable_.notify();
  self->writable_.notify();
}

}  // namespace core::tun
