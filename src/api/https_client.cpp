#include "api/https_client.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "core/tls/system_trust.hpp"
#include "platform/net.hpp"

namespace api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Status line and headers of an answer; the backend's are a few hundred bytes.
constexpr std::uint32_t kHeadLimit = 64 * 1024;

auto redirect(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// The words the page knows network failures by, whatever the system calls
// them (Windows words them otherwise, and in the user's language); the
// system's own message for the rest.
std::string netReason(const error_code& ec) {
  if (ec == asio::error::connection_refused) return "connection refused";
  if (ec == asio::error::connection_reset || ec == asio::error::connection_aborted) return "connection reset by peer";
  if (ec == asio::error::network_unreachable || ec == asio::error::network_down) return "network is unreachable";
  if (ec == asio::error::host_unreachable) return "no route to host";
  if (ec == asio::error::timed_out) return "i/o timeout";
  if (ec == asio::error::eof || ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == ssl::error::stream_truncated)
    return "unexpected EOF";
  return ec.message();
}

std::string timeoutText(const char* stage) {
  return std::string("время ожидания ответа истекло (Client.Timeout exceeded while ") + stage + ")";
}

bool safeHeaderText(const std::string& s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

struct HttpsClient::Impl {
  HttpsOptions options;
  ssl::context tls{ssl::context::tls_client};
};

namespace {

// One request on a connection of its own, driven by the caller's thread.
class Exchange {
 public:
  Exchange(const HttpsOptions& options, ssl::context& tls, const HttpRequest& request, const Url& url,
           Clock::time_point deadline)
      : options_(options), tls_(tls), request_(request), url_(url), deadline_(deadline) {}

  // The addresses to dial: the proxy's when one carries the request, else the
  // server's.
  asio::awaitable<void> run(std::vector<std::string> addresses, std::uint16_t port, bool viaProxy) {
    auto ex = co_await asio::this_coro::executor;
    beast::tcp_stream stream(ex);
    // One point in time for every step that follows; the stream closes
    // itself when it passes.
    stream.expires_at(deadline_);

    error_code ec;
    std::string dialed;
    for (const auto& address : addresses) {
      error_code ignored;
      stream.socket().close(ignored);
      tcp::endpoint endpoint(asio::ip::make_address(address, ec), port);
      if (ec) continue;
      dialed = " " + joinHostPort(address, port);
      co_await stream.async_connect(endpoint, redirect(ec));
      if (!ec || timedOut(ec)) break;
    }
    if (ec) co_return fail(timedOut(ec) ? timeoutText("connecting") : "dial tcp" + dialed + ": " + netReason(ec));

    // The TLS layer sends a request's head and body as separate small
    // records; holding the second back until the first is acknowledged would
    // wait out the server's delayed acknowledgement, some 40 ms a request.
    stream.socket().set_option(tcp::no_delay(true), ec);

    const std::string authority = joinHostPort(url_.host, url_.port);
    if (viaProxy) {
      http::request<http::empty_body> connect{http::verb::connect, authority, 11};
      connect.set(http::field::host, authority);
      if (!options_.proxy.authorization.empty())
        connect.set(http::field::proxy_authorization, options_.proxy.authorization);
      co_await http::async_write(stream, connect, redirect(ec));
      if (ec) co_return fail(timedOut(ec) ? timeoutText("connecting") : "proxyconnect tcp: " + netReason(ec));
      beast::flat_buffer buffer;
      http::response_parser<http::empty_body> head;
      head.header_limit(kHeadLimit);
      // An answer to CONNECT has no body: the tunnel starts right after it.
      head.skip(true);
      co_await http::async_read(stream, buffer, head, redirect(ec));
      if (ec) co_return fail(timedOut(ec) ? timeoutText("connecting") : "proxyconnect tcp: " + netReason(ec));
      int status = head.get().result_int();
      if (status / 100 != 2)
        co_return fail("proxyconnect tcp: прокси не открыл соединение: " + std::to_string(status) + " " +
                       std::string(head.get().reason()));
      if (buffer.size() != 0) co_return fail("proxyconnect tcp: прокси прислал лишнее до начала TLS");
    }

    beast::ssl_stream<beast::tcp_stream> tls(std::move(stream), tls_);
    SSL* s = tls.native_handle();
    if (isIpLiteral(url_.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), url_.host.c_str());
    } else {
      SSL_set_tlsext_host_name(s, url_.host.c_str());
      SSL_set1_host(s, url_.host.c_str());
    }
    co_await tls.async_handshake(ssl::stream_base::client, redirect(ec));
    if (ec) co_return fail(timedOut(ec) ? timeoutText("in TLS handshake") : tlsReason(s, ec));

    http::request<http::string_body> req;
    auto verb = http::string_to_verb(request_.method);
    if (verb == http::verb::unknown) co_return fail("неизвестный метод запроса");
    req.method(verb);
    req.target(url_.target);
    req.version(11);
    // The default port stays out of Host; an IPv6 address keeps its brackets.
    std::string hostHeader = authority;
    if (url_.port == 443) hostHeader.resize(hostHeader.rfind(':'));
    req.set(http::field::host, hostHeader);
    for (const auto& [name, value] : request_.headers) req.set(name, value);
    if (request_.body) {
      req.body() = *request_.body;
      req.prepare_payload();
    }
    co_await http::async_write(tls, req, redirect(ec));
    if (ec) co_return fail(timedOut(ec) ? timeoutText("sending request") : "write tcp: " + netReason(ec));

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(kHeadLimit);
    parser.body_limit(options_.bodyCap);
    HttpResponse response;
    co_await http::async_read_header(tls, buffer, parser, redirect(ec));
    if (ec == http::error::body_limit) {
      // Longer than the cap: none of it is read.
      response.status = parser.get().result_int();
      result_ = std::move(response);
      co_return;
    }
    if (ec) co_return fail(timedOut(ec) ? timeoutText("awaiting headers") : "read tcp: " + netReason(ec));
    response.status = parser.get().result_int();
    // Beast 1.74 does not always hold an announced length against the body
    // limit (it depends on how much arrived with the head), so it is done here.
    auto announced = parser.content_length();
    if (announced && *announced > options_.bodyCap) {
      result_ = std::move(response);
      co_return;
    }
    co_await http::async_read(tls, buffer, parser, redirect(ec));
    if (ec && timedOut(ec)) co_return fail(timeoutText("reading body"));
    // A body over the cap, or one that broke off before its announced end, is
    // no whole answer and is not decoded; one that runs to the end of the
    // connection may have ended without TLS's closing message, the way many
    // servers end.
    bool endedWithConnection = ec == ssl::error::stream_truncated && !parser.chunked() && !announced;
    if (!ec || endedWithConnection) response.body = std::move(parser.get().body());
    result_ = std::move(response);
  }

  base::Result<HttpResponse> take() {
    if (!result_) return base::Error("запрос прервался");
    return std::move(*result_);
  }

  void fail(std::string cause) { result_ = base::Error(std::move(cause)); }

 private:
  bool timedOut(const error_code& ec) const { return ec == beast::error::timeout || Clock::now() >= deadline_; }

  std::string tlsReason(SSL* s, const error_code& ec) const {
    long verify = SSL_get_verify_result(s);
    if (verify != X509_V_OK)
      return std::string("tls: сертификат сервера не прошёл проверку: ") + X509_verify_cert_error_string(verify);
    if (ec.category() == asio::error::get_ssl_category()) return "tls: " + ec.message();
    return "tls: соединение оборвалось при рукопожатии: " + netReason(ec);
  }

  const HttpsOptions& options_;
  ssl::context& tls_;
  const HttpRequest& request_;
  const Url& url_;
  Clock::time_point deadline_;
  std::optional<base::Result<HttpResponse>> result_;
};

}  // namespace

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpsClient::~HttpsClient() = default;

base::Result<std::shared_ptr<const HttpsClient>> HttpsClient::create(HttpsOptions options) {
  auto impl = std::make_unique<Impl>();
  if (!options.resolve) options.resolve = platform::resolveHost;
  impl->options = std::move(options);
  SSL_CTX* ctx = impl->tls.native_handle();
  if (auto err = core::tls::useSystemTrust(ctx)) return err->wrap("защищённое соединение с сервером не настроить");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return std::shared_ptr<const HttpsClient>(new HttpsClient(std::move(impl)));
}

base::Result<HttpResponse> HttpsClient::send(const HttpRequest& request) const {
  const auto deadline = Clock::now() + impl_->options.timeLimit;
  const std::string where = request.method + " \"" + request.url + "\"";
  auto url = parseUrl(request.url);
  if (!url) return url.error().wrap(where);
  if (url->scheme != "https") return base::Error(where + ": сервер доступен только по https");
  for (const auto& [name, value] : request.headers) {
    if (!safeHeaderText(name) || !safeHeaderText(value))
      return base::Error(where + ": в заголовке " + name + " перевод строки");
  }

  const ProxySettings& proxy = impl_->options.proxy;
  const bool viaProxy = !goesDirect(proxy, url->host, url->port);
  const std::string& dialHost = viaProxy ? proxy.proxy->host : url->host;
  const std::uint16_t dialPort = viaProxy ? proxy.proxy->port : url->port;

  std::vector<std::string> addresses;
  if (isIpLiteral(dialHost)) {
    addresses.push_back(dialHost);
  } else {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto found = impl_->options.resolve(dialHost, left);
    const char* prefix = viaProxy ? ": proxyconnect tcp: dial tcp: " : ": dial tcp: ";
    if (!found) return base::Error(where + prefix + found.error().text());
    if (found->empty()) return base::Error(where + prefix + "lookup " + dialHost + ": no such host");
    addresses = std::move(*found);
  }

  asio::io_context io(1);
  Exchange exchange(impl_->options, impl_->tls, request, *url, deadline);
  asio::co_spawn(io, exchange.run(std::move(addresses), dialPort, viaProxy), [&](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      exchange.fail(std::string("сбой запроса: ") + ex.what());
    }
  });
  io.run();
  auto result = exchange.take();
  if (!result) return result.error().wrap(where);
  return result;
}

}  // namespace api
