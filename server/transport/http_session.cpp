// The listener and the HTTP session: read a request, answer it through
// handle_request, and pass WebSocket upgrades on.

#include <spdlog/spdlog.h>

#include <array>
#include <variant>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "processes/child_descriptors.hpp"
#include "transport/listener.hpp"
#include "transport/memory_return.hpp"
#include "transport/websocket_session.hpp"
#include "web/access_key.hpp"
#include "web/api_router.hpp"

namespace brenvar::server {
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;
namespace {

// The request line and headers; the body, up to 32 MiB, is moved in by the caller.
HttpRequest to_plain(const http::request<http::string_body>& request) {
  HttpRequest plain;
  plain.method = std::string(request.method_string());
  plain.target = std::string(request.target());
  for (const auto& field : request)
    plain.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return plain;
}

http::response<http::string_body> to_beast(HttpResponse answer, unsigned version, bool keep_alive,
                                           bool head) {
  http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
  response.set(http::field::server, "mcp-brenvar-server");
  response.set(http::field::content_type, answer.content_type);
  for (auto& [name, value] : answer.headers) response.set(name, value);
  response.keep_alive(keep_alive);
  if (head) {
    response.content_length(answer.body.size());
  } else {
    response.body() = std::move(answer.body);
    response.prepare_payload();
  }
  return response;
}

void no_store(HttpResponse& answer) {
  std::erase_if(answer.headers, [](const auto& header) { return iequals(header.first, "Cache-Control"); });
  answer.headers.emplace_back("Cache-Control", "no-store");
}

bool expected_end(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == boost::asio::error::operation_aborted ||
         ec == beast::error::timeout || ec == boost::asio::error::connection_reset;
}

// A request the parser refused, as opposed to a client that went away.
bool malformed_request(const beast::error_code& ec) {
  return ec.category() == make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::short_read;
}

// How long a caller that has not shown the key may take to send a request's
// head, and how long what it still sends after a refusal is discarded
// (never kept) before the connection is closed: closing on unread bytes
// resets it, and the client may lose the refusal with them.
constexpr auto kKeylessHeaderDeadline = 10s;
constexpr auto kRefusedDrainTime = 2s;

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, ServiceContext& context,
              std::shared_ptr<KeylessConnections> keyless)
      : stream_(std::move(socket)), context_(context), keyless_(std::move(keyless)) {}

  ~HttpSession() { keyless_->remove(keyless_ticket_); }

  void run() {
    keyless_ticket_ = keyless_->add([weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        beast::error_code ignored;
        self->stream_.socket().close(ignored);
      }
    });
    do_read();
  }

 private:
  // The head first: the key is checked before a byte of the body is read.
  void do_read() {
    parser_.emplace();
    // The body's limit is set once the key is checked: an oversized body
    // from a caller without it hears 401, not what we would accept.
    parser_->body_limit(boost::none);
    parser_->header_limit(64 * 1024);
    stream_.expires_after(key_shown_ ? 60s : kKeylessHeaderDeadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
  }

  void on_header(beast::error_code ec, std::size_t) {
    if (ec) return on_read(ec, 0);
    auto& head = parser_->get();
    auto plain = to_plain(head);
    admission_ = admit(plain, context_.access_key, context_.port);
    if (admission_.refusal) return refuse(std::move(*admission_.refusal), head.version());
    if (!admission_.key_shown && !parser_->is_done())
      return refuse(HttpResponse{401,
                                 "text/plain; charset=utf-8",
                                 "A request without the access key may carry no body.\n",
                                 {{"Cache-Control", "no-store"}}},
                    head.version());
    if (admission_.key_shown && !key_shown_) {
      key_shown_ = true;
      keyless_->remove(keyless_ticket_);
    }
    head.target(plain.target);
    if (parser_->is_done()) return on_read({}, 0);
    const auto length = parser_->content_length();
    if (length && *length > kMaxHttpBody) return on_read(http::error::body_limit, 0);
    parser_->body_limit(kMaxHttpBody);
    stream_.expires_after(60s);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
  }

  // Answers and closes without reading what the caller still sends.
  void refuse(HttpResponse answer, unsigned version) {
    refused_ = true;
    send(std::move(answer), version, false, false);
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit) {
      return send(HttpResponse{413,
                               "application/json",
                               R"({"status":"error","error":"the request body is too large"})",
                               {}},
                  11, false, false);
    }
    if (malformed_request(ec)) {
      return send(HttpResponse{400, "text/plain; charset=utf-8",
                               "Bad request: " + ec.message() + "\n", {}},
                  11, false, false);
    }
    if (ec) return fail(ec, "read");
    auto request = parser_->release();
    auto plain = to_plain(request);
    plain.body = std::move(request.body());
    large_request_ = plain.body.size() >= kLargeExchangeBytes;
    const auto admission = admission_;
    const bool cacheable = may_be_cached(admission, plain.path());
    if (beast::websocket::is_upgrade(request)) {
      if (auto refusal = refuse_websocket_upgrade(context_, plain))
        return send(std::move(*refusal), request.version(), false, false);
      std::make_shared<WebSocketSession>(stream_.release_socket(), context_)
          ->run(std::move(request));
      return;
    }
    HttpResponse answer;
    try {
      auto routed = route_request(context_, plain);
      if (auto* slow = std::get_if<SlowAnswer>(&routed)) {
        answer_off_loop(context_, std::move(*slow),
                        [self = shared_from_this(), admission, cacheable,
                         version = request.version(),
                         keep_alive = request.keep_alive()](HttpResponse later) {
                          self->finish(later, admission, cacheable);
                          self->send(std::move(later), version, keep_alive, false);
                        });
        return;
      }
      answer = std::get<HttpResponse>(std::move(routed));
    } catch (const std::exception& error) {
      spdlog::error("request {} failed: {}", std::string(request.target()), error.what());
      answer = {500,
                "application/json",
                R"({"status":"error","error":"internal error; see the service log"})",
                {}};
    }
    finish(answer, admission, cacheable);
    send(std::move(answer), request.version(), request.keep_alive(),
         request.method() == http::verb::head);
  }

  void finish(HttpResponse& answer, const Admission& admission, bool cacheable) const {
    if (admission.set_cookie && answer.status < 400)
      answer.headers.emplace_back("Set-Cookie", access_cookie(context_.access_key, context_.port));
    // Nothing the key opens is kept in a cache, where other accounts might
    // read the keyed address it was fetched from. The client's static files
    // hold nothing of the key and keep their validators.
    if (admission.key_shown && !cacheable) no_store(answer);
  }

  void send(HttpResponse answer, unsigned version, bool keep_alive, bool head) {
    auto response = std::make_shared<http::response<http::string_body>>(
        to_beast(std::move(answer), version, keep_alive, head));
    stream_.expires_after(60s);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (self->large_request_ || response->body().size() >= kLargeExchangeBytes)
                          return_free_memory_soon(self->stream_.get_executor());
                        if (ec) return self->fail(ec, "write");
                        if (!response->keep_alive()) {
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          self->drain_deadline_ = std::chrono::steady_clock::now() +
                                                (self->refused_ ? kRefusedDrainTime : 10s);
                        self->do_drain();
                          return;
                        }
                        self->do_read();
                      });
  }

  // Reads what the client still sends after our last answer (the rest of a
  // refused body) until it closes, so that closing does not reset the
  // connection before the client has read the answer.
  // Into one small buffer, until the deadline; after a refusal a short one.
  void do_drain() {
    stream_.expires_at(drain_deadline_);
    stream_.async_read_some(boost::asio::buffer(drain_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec) self->do_drain();
                            });
  }

  void fail(beast::error_code ec, const char* what) {
    if (!expected_end(ec)) spdlog::debug("http {}: {}", what, ec.message());
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::array<char, 16384> drain_{};
  std::optional<http::request_parser<http::string_body>> parser_;
  ServiceContext& context_;
  std::shared_ptr<KeylessConnections> keyless_;
  KeylessConnections::Ticket keyless_ticket_ = 0;
  bool key_shown_ = false;
  Admission admission_;
  bool refused_ = false;
  bool large_request_ = false;  // the last request carried a large body
  std::chrono::steady_clock::time_point drain_deadline_{};
};

}  // namespace

Listener::Listener(ServiceContext& context, tcp::acceptor acceptor)
    : context_(context), acceptor_(std::move(acceptor)), pause_(acceptor_.get_executor()) {}

void Listener::run() { do_accept(); }

void Listener::stop() {
  beast::error_code ignored;
  acceptor_.close(ignored);
  pause_.cancel();
}

// Connections leave this many descriptors free.
constexpr unsigned kSpareDescriptors = 32;

void Listener::do_accept() {
  if (!descriptors_to_spare(kSpareDescriptors)) {
    if (!short_of_descriptors_)
      spdlog::warn("few descriptors left; new connections wait until others close (raise the "
                   "limit with ulimit -n)");
    short_of_descriptors_ = true;
    pause_.expires_after(AcceptBackoff::kPause);
    pause_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
      if (!wait_ec && self->acceptor_.is_open()) self->do_accept();
    });
    return;
  }
  short_of_descriptors_ = false;
  acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (ec == boost::asio::error::operation_aborted) return;
    if (!ec) {
      keep_from_children(socket.native_handle());
      std::make_shared<HttpSession>(std::move(socket), self->context_, self->keyless_)->run();
    }
    const auto step = self->backoff_.after(ec);
    if (step.log)
      spdlog::error("cannot accept connections: {}; pausing {} ms between tries until "
                    "descriptors are free (raise the limit with ulimit -n)",
                    ec.message(), step.delay.count());
    if (step.delay.count() == 0) return self->do_accept();
    self->pause_.expires_after(step.delay);
    self->pause_.async_wait([self](beast::error_code wait_ec) {
      if (!wait_ec && self->acceptor_.is_open()) self->do_accept();
    });
  });
}

}  // namespace brenvar::server
