#pragma once

// MCP on this process's standard input and output, served on the io_context
// beside the web service.

#include <boost/asio/io_context.hpp>
#include <functional>

#include "feedback_broker.hpp"

namespace brenvar::mcp {

// The longest message taken from the agent; longer ones are refused.
inline constexpr std::size_t max_message_bytes = 32 * 1024 * 1024;

// Starts serving. Before that it moves the protocol channel off descriptors
// 0 and 1 to private ones, points 0 at /dev/null and 1 at standard error, and
// ignores SIGPIPE: so neither a stray print nor a child process (the desktop
// window, a user's command) can read the agent's input or write into the
// protocol. `on_end` runs when the agent closes its input (answers sent
// while it runs are still written) and again once the output is closed or the
// agent stops reading; the caller then shuts the service down, once. Call
// once, before any child process is started.
void serve_mcp_on_stdio(boost::asio::io_context& io, FeedbackBroker& broker,
                        std::function<void()> on_end);

}  // namespace brenvar::mcp
