#include "core/net/tcp_stream.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/net/read_or_end.hpp"

namespace core {

asio::awaitable<std::size_t> TcpStream::readSome(asio::mutable_buffer into) { co_return co_await readOrEnd(socket_, into); }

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

}  // namespace core
