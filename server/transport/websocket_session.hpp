/*
 * Ties a Beast WebSocket stream to the PageLink interface, so that code holding a PageLink can
 * send, close or ask for the backlog without knowing the transport. Since a session hands out
 * shared pointers to itself, it must be owned by a shared_ptr before any member asks for one.
 */
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>
#include <optional>

#include "web/page_channel.hpp"
#include "web/service_context.hpp"

namespace brenvar::server {

// One page's WebSocket: accepts the upgrade, feeds text frames to its
// PageChannel and writes the channel's messages one at a time.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession>, public PageLink {
 public:
  WebSocketSession(boost::asio::ip::tcp::socket socket, ServiceContext& context);
  void run(boost::beast::http::request<boost::beast::http::string_body> request);

  void send(const nlohmann::json& message) override;
  void close(int code, const std::string& reason) override;
  void forget_service() override;
  std::size_t pending_bytes() const override { return pending_bytes_; }

 private:
  void on_accept(boost::beast::error_code ec, const std::string& token);
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void do_write();
  void end();

  boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
  boost::beast::multi_buffer buffer_;
  ServiceContext& context_;
  std::optional<PageChannel> channel_;
  // A deque keeps references to its elements valid while others are added at the back, so a text
  // can stay in place during its write.
  std::deque<std::string> outbox_;
  std::optional<boost::beast::websocket::close_reason> closing_;
  std::size_t pending_bytes_ = 0;
  // Beast permits one outstanding write per stream.
  bool writing_ = false;
};

}  // namespace brenvar::server
