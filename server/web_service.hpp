#pragma once

// The web service as one object: storage, sessions and the listener on one
// io_context. `serve` runs it alone; the MCP mode runs it beside the stdio
// channel and asks it for feedback through broker().

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "answers/result_budget.hpp"
#include "mcp/feedback_broker.hpp"
#include "sessions/reply_options.hpp"

namespace brenvar::server {

struct WebServiceOptions {
  unsigned short port = 8765;
  std::optional<std::filesystem::path> data_dir;   // else the XDG folders
  std::filesystem::path web_root;                  // empty: find it (default_web_root)
  bool demo = false;                               // open a demo session at start
  bool launch_desktop = true;                      // start the window for a session with no page
  bool any_port_if_taken = false;                  // a taken port falls back to a free one
  // At stop, ask every open page to close its window first. For the MCP
  // mode, whose window exists for this server alone.
  bool close_windows_on_stop = false;
  std::chrono::milliseconds ping_interval{30000};  // between `ping` messages to each page
  std::size_t max_result_bytes = result_budget::default_line_bytes;  // one tool result line
  AutoReplyOptions auto_reply;  // replies sent on the user's behalf
  EvaluatorOptions evaluator;   // the evaluating agent that proposes a reply
};

class SessionHub;

class WebService {
 public:
  WebService(boost::asio::io_context& io, WebServiceOptions options);
  ~WebService();

  // Binds 127.0.0.1:port and starts accepting. Throws std::runtime_error
  // with a one-line message when the port cannot be had.
  void start();
  // Stops accepting, asks the windows to close (close_windows_on_stop),
  // answers a waiting request, closes the pages with 1001 (which ends their
  // commands).
  void stop();

  mcp::FeedbackBroker& broker();
  // stop() dropped an answer still being read or fitted; its worker may run
  // on for seconds, so the process should end without waiting for it.
  bool abandoned_work() const;
  SessionHub& hub();
  std::string url() const;  // without the access key: safe to log

 private:
  void publish_address();

  struct State;
  std::unique_ptr<State> state_;
  bool abandoned_work_ = false;
};

// The port from --port, else $MCP_WEB_PORT, else 8765.
unsigned short default_port();

// The source tree's web/ when the executable runs from the build tree, else
// the installed share folder beside it.
std::filesystem::path default_web_root();

}  // namespace brenvar::server
