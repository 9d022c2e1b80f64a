#include "stdio_service.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <cstring>
#include <stdexcept>

#include "common/version.hpp"
#include "json_rpc.hpp"
#include "mcp_server.hpp"
#include "stdio_transport.hpp"

namespace brenvar::mcp {
namespace {

int take_private_copy(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) {
    throw std::runtime_error(std::string("cannot take the MCP channel on descriptor ") +
                             std::to_string(fd) + ": " + std::strerror(errno));
  }
  return copy;
}

// Well under the minute after which common MCP clients give up on a quiet request.
constexpr std::chrono::seconds progress_interval{15};

void tick_progress(const std::shared_ptr<boost::asio::steady_timer>& timer,
                   const std::weak_ptr<McpServer>& server) {
  timer->expires_after(progress_interval);
  timer->async_wait([timer, server](const boost::system::error_code& ec) {
    const auto live = server.lock();
    if (ec || !live) return;
    live->report_progress();
    tick_progress(timer, server);
  });
}

void retire_standard_descriptors() {
  const int null_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_input >= 0) {
    ::dup2(null_input, STDIN_FILENO);
    ::close(null_input);
  }
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

}  // namespace

void serve_mcp_on_stdio(boost::asio::io_context& io, FeedbackBroker& broker,
                        std::function<void()> on_end) {
  const int input = take_private_copy(STDIN_FILENO);
  const int output = take_private_copy(STDOUT_FILENO);
  // An answer with pictures is tens of MB: in 1 MiB pieces rather than the
  // pipe's usual 64 KiB, the agent and we trade turns a sixteenth as often.
  // Not a pipe, or the system's limit lower: the size stays as it is.
  ::fcntl(output, F_SETPIPE_SZ, 1 << 20);
  retire_standard_descriptors();
  ::signal(SIGPIPE, SIG_IGN);

  // The transport keeps itself alive while it reads; its handlers own the
  // server, which reaches the transport weakly, so both go when input ends.
  auto transport_slot = std::make_shared<std::weak_ptr<StdioTransport>>();
  auto server = std::make_shared<McpServer>(broker, ServerIdentity{"mcp-brenvar", std::string(kVersion)},
                                            [transport_slot](json_rpc::LinePieces message) {
                                              if (auto live = transport_slot->lock())
                                                live->send(std::move(message));
                                            });

  auto progress = std::make_shared<boost::asio::steady_timer>(io);
  auto end = std::make_shared<std::function<void()>>(std::move(on_end));
  auto transport = std::make_shared<StdioTransport>(
      io, input, output, max_message_bytes,
      StdioTransport::Handlers{
          [server](std::string_view line) { server->handle_line(line); },
          [server, transport_slot] {
            if (auto live = transport_slot->lock()) {
              live->send(json_rpc::serialize(
                  json_rpc::error(nullptr, json_rpc::invalid_request,
                                  "Invalid Request: a message longer than 32 MiB was skipped")));
            }
          },
          [progress, end] {
            progress->cancel();
            (*end)();
          },
          // Stopping answers a waiting call while the output is still open.
          [end] { (*end)(); }});
  *transport_slot = transport;
  transport->start();
  tick_progress(progress, server);
  spdlog::info("serving MCP on standard input and output");
}

}  // namespace brenvar::mcp
