#pragma once

// Accepts connections on the loopback and hands each to an HTTP session,
// which upgrades /ws to a WebSocket session. The only code that knows Beast.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "transport/accept_backoff.hpp"
#include "transport/keyless_connections.hpp"
#include "web/service_context.hpp"

namespace brenvar::server {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(ServiceContext& context, boost::asio::ip::tcp::acceptor acceptor);
  void run();
  void stop();

 private:
  void do_accept();

  ServiceContext& context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer pause_;
  AcceptBackoff backoff_;
  bool short_of_descriptors_ = false;
  std::shared_ptr<KeylessConnections> keyless_ = std::make_shared<KeylessConnections>();
};

}  // namespace brenvar::server
