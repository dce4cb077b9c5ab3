/*
 * Carries a byte stream over one TCP socket: Asio's operations do the transfers, and a one-byte
 * peek tells whether a read would have to wait. The constructor makes the socket non-blocking,
 * which that peek relies on. A failed write throws, while waiting, shutting down and closing
 * swallow their errors.
 */
#include "core/net/tcp_stream.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/net/read_or_end.hpp"

namespace core {

bool socketReadable(asio::ip::tcp::socket& socket) {
  std::uint8_t probe = 0;
  boost::system::error_code ec;
  // The peek leaves the byte queued for the next read. The end of the stream or a failure is not
  // would_block, so it counts as readable.
  socket.receive(asio::buffer(&probe, 1), asio::socket_base::message_peek, ec);
  return ec != asio::error::would_block;
}

asio::awaitable<void> waitForSocket(asio::ip::tcp::socket& socket) {
  // An error here shows again in the read that follows.
  boost::system::error_code ignored;
  co_await socket.async_wait(asio::socket_base::wait_read, asio::redirect_error(asio::use_awaitable, ignored));
}

TcpStream::TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  // For the look at the socket in readable; Asio's own operations do not depend on it.
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
}

asio::awaitable<std::size_t> TcpStream::readSome(asio::mutable_buffer into) {
  co_return co_await readOrEnd(socket_, into);
}

asio::awaitable<void> TcpStream::write(asio::const_buffer data) {
  co_await asio::async_write(socket_, data, asio::use_awaitable);
}

void TcpStream::finishWrite() {
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void TcpStream::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void TcpStream::abort() {
  boost::system::error_code ignored;
  // Must come before the close: a zero linger time is what turns it into a reset.
  socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  socket_.close(ignored);
}

}  // namespace core
