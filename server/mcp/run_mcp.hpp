#pragma once

// The `mcp` mode's loop: MCP on standard input/output beside the web service,
// both on one io_context, until the agent goes away or a signal arrives.

#include <boost/asio/io_context.hpp>
#include <functional>

#include "feedback_broker.hpp"

namespace brenvar::mcp {

// Call with the web service started (its port bound) and before any child
// process was started. Runs `io` until the agent closes standard input or
// SIGINT/SIGTERM arrives; then calls `stop_service` (which answers a waiting
// request and closes the pages), gives the close handshakes a moment and
// returns the process's exit code.
int run_mcp(boost::asio::io_context& io, FeedbackBroker& broker,
            std::function<void()> stop_service);

}  // namespace brenvar::mcp
