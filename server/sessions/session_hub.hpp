#pragma once

// The sessions and the pages that show them. One session is current at a
// time; an agent's request for feedback opens a new one and waits for the
// user's answer, the end of the task, its timeout or a newer request.
// Everything runs on the io_context's one thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "mcp/feedback_broker.hpp"
#include "sessions/reply_options.hpp"
#include "sessions/stores.hpp"

namespace brenvar::server {

// An open page, as the hub sees it (a WebSocket in the service).
class PageLink {
 public:
  virtual ~PageLink() = default;
  virtual void send(const nlohmann::json& message) = 0;
  virtual void close(int code, const std::string& reason) = 0;
  // The service is going away: let go of everything of it at once.
  virtual void forget_service() {}
  // Bytes sent but not yet written to the page; command output waits while
  // this is high, so a command that floods does not fill our memory.
  virtual std::size_t pending_bytes() const { return 0; }
};

// A session's status as the pages and the history show it. Only a waiting
// session takes an answer; every other status is an ending.
namespace session_status {
inline constexpr const char* waiting = "waiting";
inline constexpr const char* answered = "feedback_submitted";
inline constexpr const char* task_ended = "completed";
inline constexpr const char* timed_out = "timeout";
inline constexpr const char* cancelled = "cancelled";
// Histories written before the other endings existed already call it so.
inline constexpr const char* replaced = "expired";
inline constexpr const char* stopped = "stopped";
// The window could not open to show it.
inline constexpr const char* window_failed = "error";
// The user closed every window showing it without answering.
inline constexpr const char* window_closed = "closed";
}  // namespace session_status

// Why the hub refused what a page asked: a message code the page shows in its
// language, and the same in English for the log and pages without it.
struct Refusal {
  std::string code;
  std::string message;
};

class SessionHub final : public mcp::FeedbackBroker {
 public:
  // `launch_desktop` is called when a session opens and no page is attached;
  // it returns the text for the agent when the window could not be started.
  using LaunchDesktop = std::function<std::optional<std::string>()>;
  // How long a waiting call outlives the last page that showed it: a reload
  // or a second window within it keeps the call waiting. A page served that
  // long ago may still connect, so no window is started for it meanwhile.
  static constexpr std::chrono::milliseconds kDefaultCloseGrace{5000};

  SessionHub(boost::asio::io_context& io, HistoryStore& history, LaunchDesktop launch_desktop,
             AutoReplyOptions auto_reply = {},
             std::chrono::milliseconds close_grace = kDefaultCloseGrace);
  ~SessionHub() override;

  mcp::FeedbackTicket request_feedback(mcp::FeedbackRequest request,
                                       std::function<void(mcp::FeedbackOutcome)> done) override;
  void cancel_feedback(mcp::FeedbackTicket ticket) override;
  // A session that nobody waits for (the demo of `serve --demo`).
  void open_session(const std::string& project_directory, const std::string& summary);

  // The window started for the waiting session ended with an error before
  // any page connected: the call ends at once with `text`, for the agent.
  void window_failed(const std::string& text);

  // A page's answer is on its way (being read or fitted): a window closed
  // meanwhile does not end the call; arrived: taken, refused or dropped.
  void answer_coming() { ++answers_coming_; }
  void answer_arrived();

  // The main page was just served: a page is on its way (a window started
  // from the menu, a browser tab) and will connect in a moment.
  void page_served() { page_served_at_ = std::chrono::steady_clock::now(); }

  void attach(PageLink& page);
  void detach(PageLink& page);
  std::size_t page_count() const { return pages_.size(); }
  void broadcast(const nlohmann::json& message);

  // The current session record, or nullptr.
  const nlohmann::json* current() const { return current_ ? &*current_ : nullptr; }
  std::string current_id() const;
  nlohmann::json status_info() const;

  // From the pages. Each returns why it was refused, or nothing.
  // Taken by value: the images' Base64 (tens of MB) moves into the answer.
  // The page's record of what the user wrote (`user_message`, at the user's
  // privacy level) joins the session only when the answer is taken, so a
  // refused answer is never in the history as sent.
  std::optional<Refusal> submit_feedback(nlohmann::json message);
  // Whether an answer to the session `message` names would be taken now.
  std::optional<Refusal> check_answerable(const nlohmann::json& message) const;
  std::optional<Refusal> end_task();
  std::optional<std::string> add_user_message(const nlohmann::json& record);
  // The user started to answer: the countdown of an automatic reply stops.
  // False when none was running.
  bool user_typing();
  // Whole seconds left of the running countdown, for a page that opens late.
  std::optional<std::int64_t> countdown_left() const;

  // Ends a waiting session as stopped (answering its request) and closes
  // every page with 1001.
  void shutdown();
  // Before the service is destroyed: pages still open drop their hold on it,
  // so nothing reaches it from a socket that outlives it.
  void forget_pages();

 private:
  // The request that waits for the current session; there is one only while
  // that session is waiting.
  struct Waiter {
    mcp::FeedbackTicket ticket;
    std::function<void(mcp::FeedbackOutcome)> done;
    std::unique_ptr<boost::asio::steady_timer> timer;
  };

  bool waiting() const;
  std::string archived_status(const nlohmann::json& session_id) const;
  void start_session(const std::string& project_directory, const std::string& summary);
  // Gives a waiting session its ending: into the history, the request answered
  // with `outcome`, the pages told.
  void end_waiting(const char* status, mcp::FeedbackOutcome outcome);
  void finish_waiter(mcp::FeedbackOutcome outcome);
  void archive_current();
  // The user's answer or one sent for them; `source` goes into the history.
  void take_answer(mcp::FeedbackOutcome outcome, const char* source,
                   nlohmann::json user_message = nullptr);
  void start_auto_reply();
  void answer_for_user(const char* source);
  void stop_countdown();
  void start_close_grace();
  void launch_window(mcp::FeedbackTicket ticket);


  boost::asio::io_context& io_;
  HistoryStore& history_;
  LaunchDesktop launch_desktop_;
  std::optional<nlohmann::json> current_;
  std::optional<Waiter> waiter_;
  mcp::FeedbackTicket last_ticket_ = 0;
  std::set<PageLink*> pages_;
  AutoReplyOptions auto_reply_;
  boost::asio::steady_timer countdown_;
  bool counting_down_ = false;
  // A window was started for the waiting session and no page has come yet.
  bool awaiting_window_ = false;
  std::chrono::milliseconds close_grace_;
  int answers_coming_ = 0;
  boost::asio::steady_timer close_timer_;
  std::optional<std::chrono::steady_clock::time_point> page_served_at_;
  boost::asio::steady_timer launch_timer_;  // a window once a page served has had its time
  // Work posted for later checks it before touching the hub.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

std::string new_session_id();
std::int64_t now_seconds();

}  // namespace brenvar::server
