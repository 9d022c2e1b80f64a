/*
 * Runs one page's WebSocket: run() accepts the upgrade, on_accept() opens the channel, and a read
 * loop hands it each text message. Outgoing messages wait in an outbox that do_write() empties one
 * by one, because Beast allows a single write in flight. Every pending operation holds a shared
 * pointer to the session, which keeps it alive until the last handler has run. Once channel_ is
 * empty, send() and close() do nothing and reading stops.
 */
#include "transport/websocket_session.hpp"

#include <spdlog/spdlog.h>

#include "transport/memory_return.hpp"
#include "web/static_files.hpp"

namespace brenvar::server {
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;
namespace {

// The value of `name` in a query string ("a=1&b=2"), percent-decoded.
std::string query_value(std::string_view target, std::string_view name) {
  auto mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  auto query = target.substr(mark + 1);
  while (!query.empty()) {
    auto pair = query.substr(0, query.find('&'));
    // In "/ws?a=1&name=x%20y" the pair "a=1" is passed over and "name" gives "x y". The first
    // match wins, a pair without "=" is skipped, and a value that cannot be decoded comes back
    // empty.
    if (pair.substr(0, pair.find('=')) == name && pair.find('=') != std::string_view::npos)
      return percent_decode(pair.substr(pair.find('=') + 1)).value_or("");
    // The last pair has no "&" after it, so removing its size plus one would run past the end of
    // the view.
    if (pair.size() == query.size()) break;
    query.remove_prefix(pair.size() + 1);
  }
  return {};
}

}  // namespace

WebSocketSession::WebSocketSession(boost::asio::ip::tcp::socket socket, ServiceContext& context)
    : socket_(std::move(socket)), context_(context) {}

void WebSocketSession::run(beast::http::request<beast::http::string_body> request) {
  // The websocket layer brings its own timeouts, so the TCP stream's timer must not run beside
  // them.
  beast::get_lowest_layer(socket_).expires_never();
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  socket_.set_option(timeouts);
  socket_.read_message_max(kMaxSocketMessage);
  socket_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(beast::http::field::server, "mcp-brenvar-server");
  }));
  std::string token = query_value(request.target(), "session_token");
  socket_.async_accept(request, [self = shared_from_this(), token](beast::error_code ec) {
    self->on_accept(ec, token);
  });
}

void WebSocketSession::on_accept(beast::error_code ec, const std::string& token) {
  if (ec) return spdlog::debug("websocket accept: {}", ec.message());
  channel_.emplace(context_, *this);
  channel_->open(token);
  do_read();
}

void WebSocketSession::do_read() {
  socket_.async_read(buffer_,
                     beast::bind_front_handler(&WebSocketSession::on_read, shared_from_this()));
}

void WebSocketSession::on_read(beast::error_code ec, std::size_t) {
  if (ec == websocket::error::message_too_big) {
    spdlog::warn("a page sent a message larger than {} bytes; closing its socket",
                 kMaxSocketMessage);
  } else if (ec && ec != websocket::error::closed && ec != boost::asio::error::operation_aborted) {
    spdlog::debug("websocket read: {}", ec.message());
  }
  if (ec) return end();
  // Measured now, because the buffer is emptied before the message is handled.
  const bool large = buffer_.size() >= kLargeExchangeBytes;
  if (socket_.got_text()) {
    auto text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    channel_->receive(std::move(text));
  } else {
    // Binary messages are dropped unread, and the socket stays open.
    buffer_.consume(buffer_.size());
  }
  // The buffer keeps the size of the largest message read (an answer with
  // pictures: tens of MB) for as long as the page stays.
  if (large) {
    buffer_.shrink_to_fit();
    return_free_memory_soon(socket_.get_executor());
  }
  // If the channel was ended meanwhile, as forget_service() does, no further read is started.
  if (channel_) do_read();
}

// The page is gone: its commands end and the hub forgets it.
// A write in flight still reads the front of the outbox, so the outbox stays.
void WebSocketSession::end() { channel_.reset(); }

void WebSocketSession::send(const nlohmann::json& message) {
  if (!channel_ || closing_) return;
  outbox_.push_back(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // Counts the message being written too; its bytes are taken off when its write completes.
  pending_bytes_ += outbox_.back().size();
  if (!writing_) do_write();
}

void WebSocketSession::do_write() {
  if (outbox_.empty()) {
    writing_ = false;
    // The close frame goes out only once the outbox is empty, so messages queued before close()
    // are still sent ahead of it.
    if (closing_) {
      socket_.async_close(*closing_, [self = shared_from_this()](beast::error_code) {});
    }
    return;
  }
  writing_ = true;
  socket_.text(true);
  // The write reads straight from the front string, which must stay in place until the handler
  // pops it.
  socket_.async_write(boost::asio::buffer(outbox_.front()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) {
                          self->outbox_.clear();
                          self->pending_bytes_ = 0;
                          self->writing_ = false;
                          return;
                        }
                        self->pending_bytes_ -= self->outbox_.front().size();
                        self->outbox_.pop_front();
                        self->do_write();
                      });
}

// The first code and reason stand; later calls are ignored. With a write in flight, the do_write()
// that finds the outbox empty sends the close.
void WebSocketSession::close(int code, const std::string& reason) {
  if (closing_ || !channel_) return;
  closing_ = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
  if (!writing_) do_write();
}

// Drops the channel first, then closes the TCP socket without a close frame. Pending operations
// end with an error, and their handlers let go of the session.
void WebSocketSession::forget_service() {
  end();
  beast::error_code ignored;
  beast::get_lowest_layer(socket_).socket().close(ignored);
}

}  // namespace brenvar::server
