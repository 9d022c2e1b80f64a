#pragma once

// One open page's side of the WebSocket protocol: what each message from the
// page does, the commands it started, and the pings that keep it alive. The
// transport owns one per socket and hands it every text frame.

#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/running_command.hpp"
#include "evaluator/evaluator_run.hpp"
#include "web/service_context.hpp"

namespace brenvar::server {

class PageChannel {
 public:
  PageChannel(ServiceContext& context, PageLink& link);
  // Ends the page's commands and leaves the hub.
  ~PageChannel();

  // The socket is open; `session_token` is what the page last knew.
  void open(const std::string& session_token);
  // Messages are handled in the order they came; a large one is parsed on
  // the answer worker, and those after it wait for it.
  void receive(std::string text);

  static constexpr std::size_t kMaxCommandsPerPage = 8;
  // Command output waits while this much is queued for the page.
  static constexpr std::size_t kMaxPendingOutput = 4 * 1024 * 1024;
  // Messages this large are parsed away from the io_context's thread: a
  // page's answer with images takes seconds at tens of MB.
  static constexpr std::size_t kReadAsideBytes = 256 * 1024;

 private:
  void take(std::string text);
  void handle(std::optional<nlohmann::json> parsed, const std::string& parse_error,
              std::optional<AnswerDraft> draft);
  void report_status();
  void submit_feedback(const nlohmann::json& message, std::optional<AnswerDraft> draft);
  void refuse_command(const std::string& code, const std::string& why,
                      nlohmann::json params = nlohmann::json::object(),
                      const nlohmann::json& command_id = nullptr);
  void notify_refusal(const std::string& code, const std::string& why,
                      nlohmann::json params = nlohmann::json::object());
  // A refused answer or end task: the notice, then the session's real status.
  void refuse_and_resync(const std::string& code, const std::string& why,
                         nlohmann::json params = nlohmann::json::object());
  void run_command(const nlohmann::json& message);
  void check_agent_status();
  void request_agent_evaluate();
  void cancel_agent_evaluate();
  void do_ping();
  void reply(const nlohmann::json& message) { link_.send(message); }

  ServiceContext& context_;
  PageLink& link_;
  boost::asio::steady_timer ping_timer_;
  std::vector<std::shared_ptr<RunningCommand>> commands_;
  std::shared_ptr<EvaluatorRun> evaluation_;
  std::string shown_session_;  // the session this page is known to show
  bool open_ = false;
  bool reading_aside_ = false;           // a large message is being parsed
  std::deque<std::string> held_frames_;  // what came meanwhile
  // Expires with this channel, for work that finishes after the page left.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Timestamp in milliseconds, as WebSocket messages carry it.
std::int64_t now_milliseconds();

}  // namespace brenvar::server
