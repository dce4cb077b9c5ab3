#include "core/inbound/http_entry.hpp"

namespace core::http {

HttpEntry::HttpEntry(asio::io_context& io, InboundContext context, Clock& clock)
    : context_(std::move(context)),
      listener_(
          io, context_.settings.tag,
          [this](asio::ip::tcp::socket socket) { return serveClient(std::move(socket), context_); }, context_.warn,
          clock) {}

}  // namespace core::http
