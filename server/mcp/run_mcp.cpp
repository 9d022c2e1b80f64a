/*
 * Runs one io_context until the first of two stop causes, the end of the MCP input or a signal,
 * and then for half a second more.
 */
#include "run_mcp.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <csignal>
#include <exception>

#include "stdio_service.hpp"

namespace brenvar::mcp {

int run_mcp(boost::asio::io_context& io, FeedbackBroker& broker,
            std::function<void()> stop_service) {
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  boost::asio::steady_timer grace(io);
  bool stopping = false;

  auto finish = [&](const char* why) {
    // End of input and a signal can both arrive; only the first stops the service and starts the
    // timer.
    if (stopping) return;
    stopping = true;
    spdlog::info("{}; stopping the web service", why);
    // A signal wait still open then completes with an error code, which its handler ignores.
    signals.cancel();
    stop_service();
    grace.expires_after(std::chrono::milliseconds(500));
    grace.async_wait([&](const boost::system::error_code&) { io.stop(); });
  };

  try {
    serve_mcp_on_stdio(io, broker, [&] { finish("the agent closed the MCP channel"); });
  } catch (const std::exception& error) {
    spdlog::error("{}", error.what());
    stop_service();
    return 1;
  }
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) finish("signal received");
  });
  io.run();
  return 0;
}

}  // namespace brenvar::mcp
