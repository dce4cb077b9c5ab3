#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace core {

// One read_some that reports the end of the stream as 0 bytes.
template <class AsyncStream>
boost::asio::awaitable<std::size_t> readOrEnd(AsyncStream& s, boost::asio::mutable_buffer into) {
  boost::system::error_code ec;
  std::size_t n = co_await s.async_read_some(into, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec == boost::asio::error::eof) co_return 0;
  if (ec) throw boost::system::system_error(ec);
  co_return n;
}

}  // namespace core
