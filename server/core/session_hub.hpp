#pragma once

// The sessions and the pages that show them. One session is current at a
// time; an agent's request for feedback opens a new one and waits for the
// user's answer, the end of the task, its timeout or a newer request.
// Everything runs on the io_context's one thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "core/stores.hpp"
#include "mcp/feedback_broker.hpp"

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

class SessionHub final : public mcp::FeedbackBroker {
 public:
  // `launch_desktop` is called when a session opens and no page is attached.
  SessionHub(boost::asio::io_context& io, HistoryStore& history,
             std::function<void()> launch_desktop);
  ~SessionHub() override;

  void request_feedback(mcp::FeedbackRequest request,
                        std::function<void(mcp::FeedbackOutcome)> done) override;
  // A session that nobody waits for (the demo of `serve --demo`).
  void open_session(const std::string& project_directory, const std::string& summary);

  void attach(PageLink& page);
  void detach(PageLink& page);
  std::size_t page_count() const { return pages_.size(); }
  void broadcast(const nlohmann::json& message);

  // The current session record, or nullptr.
  const nlohmann::json* current() const { return current_ ? &*current_ : nullptr; }
  std::string current_id() const;
  nlohmann::json status_info() const;

  // From the pages. Each returns a text for the user when it was refused.
  std::optional<std::string> submit_feedback(const nlohmann::json& message);
  std::optional<std::string> end_task();
  std::optional<std::string> add_user_message(const nlohmann::json& record);

  // Answers a waiting request as stopped and closes every page with 1001.
  void shutdown();
  // Before the service is destroyed: pages still open drop their hold on it,
  // so nothing reaches it from a socket that outlives it.
  void forget_pages();

 private:
  struct Waiter {
    std::string session_id;
    std::function<void(mcp::FeedbackOutcome)> done;
    std::unique_ptr<boost::asio::steady_timer> timer;
  };

  void start_session(const std::string& project_directory, const std::string& summary);
  void finish_waiter(mcp::FeedbackOutcome outcome);
  void archive_current(const std::string& status);

  boost::asio::io_context& io_;
  HistoryStore& history_;
  std::function<void()> launch_desktop_;
  std::optional<nlohmann::json> current_;
  std::optional<Waiter> waiter_;
  std::set<PageLink*> pages_;
  // Work posted for later checks it before touching the hub.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

std::string new_session_id();
std::int64_t now_seconds();

}  // namespace brenvar::server
