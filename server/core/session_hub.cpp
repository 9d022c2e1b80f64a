/*
 * Keeps the current session as a JSON record and moves it from waiting to one of its endings:
 * answered, completed, timed out or expired. An ending sets the status, archives a copy in the
 * history, resolves the waiting request and then tells the pages. That order matters because
 * resolving runs outside code, which may open another session and replace the record. The request
 * is held apart from the record, in a waiter tied to a session id, so a session can exist with
 * nobody waiting. Nothing here locks, so calls must stay on the io_context's thread.
 */
#include "core/session_hub.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace brenvar::server {
using mcp::FeedbackOutcome;
using nlohmann::json;

// Sixteen random bytes become 32 hex digits with dashes before bytes 4, 6, 8 and 10, giving the
// 8-4-4-4-12 layout of a UUID, 36 characters long. No version bits are set.
std::string new_session_id() {
  std::random_device random;
  std::uniform_int_distribution<unsigned> byte(0, 255);
  std::string id;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    // Two digits and the terminating zero.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte(random));
    id += hex;
  }
  return id;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

SessionHub::SessionHub(boost::asio::io_context& io, HistoryStore& history,
                       std::function<void()> launch_desktop)
    : io_(io), history_(history), launch_desktop_(std::move(launch_desktop)) {}

SessionHub::~SessionHub() = default;

std::string SessionHub::current_id() const {
  return current_ ? current_->value("session_id", std::string()) : std::string();
}

// With no session the reply has just a status and a message, so readers cannot count on session_id
// being there.
json SessionHub::status_info() const {
  if (!current_) return {{"status", "no_session"}, {"message", "no session is open"}};
  return {{"session_id", current_id()},
          {"status", current_->value("status", "waiting")},
          {"message", "session " + current_id()},
          {"project_directory", current_->value("project_directory", "")},
          {"created_at", current_->value("created_at", json())},
          {"summary", current_->value("summary", "")}};
}

// The session must be started first: that resolves an older waiter as replaced and creates the id
// the new one is tied to. The desktop is launched last, when the session is ready to be shown.
void SessionHub::request_feedback(mcp::FeedbackRequest request,
                                  std::function<void(FeedbackOutcome)> done) {
  start_session(request.project_directory, request.summary);
  waiter_ = Waiter{current_id(), std::move(done),
                   std::make_unique<boost::asio::steady_timer>(io_, request.timeout)};
  waiter_->timer->async_wait([this, id = current_id()](boost::system::error_code ec) {
    // A cancelled or destroyed timer arrives here with an error, so ec is tested before any member
    // is touched. The id check covers a timer that had already expired when its request was
    // replaced.
    if (ec || !waiter_ || waiter_->session_id != id) return;
    spdlog::info("session {} timed out with no answer", id);
    (*current_)["status"] = "timeout";
    // Must come before finish_waiter, whose callback may start a new session and so change
    // current_.
    archive_current("timeout");
    finish_waiter({FeedbackOutcome::Kind::timed_out, {}, {}});
    broadcast({{"type", "status_update"}, {"status_info", status_info()}});
  });
  if (pages_.empty() && launch_desktop_) launch_desktop_();
}

void SessionHub::open_session(const std::string& project_directory, const std::string& summary) {
  start_session(project_directory, summary);
}

void SessionHub::start_session(const std::string& project_directory, const std::string& summary) {
  // Sessions with another status were archived when they ended, so a waiting one is all that needs
  // closing here.
  if (current_ && current_->value("status", "") == "waiting") {
    (*current_)["status"] = "expired";
    archive_current("expired");
  }
  // The older request learns it was replaced before the new session shows.
  finish_waiter({FeedbackOutcome::Kind::replaced, {}, {}});
  current_ = json{{"session_id", new_session_id()},
                  {"status", "waiting"},
                  {"created_at", now_seconds()},
                  {"project_directory", project_directory},
                  {"summary", summary},
                  {"user_messages", json::array()}};
  spdlog::info("session {} opened for {}", current_id(), project_directory);
  broadcast({{"type", "session_updated"},
             {"action", "new_session_created"},
             {"session_info", *current_},
             {"messageCode", "session.created"},
             {"project_directory", project_directory}});
}

// Does nothing without a waiter, so callers need not check. The waiter is moved out and reset
// before done runs, which lets done make a new request without it being wiped afterwards, and
// makes a second answer impossible.
void SessionHub::finish_waiter(FeedbackOutcome outcome) {
  if (!waiter_) return;
  auto waiter = std::move(*waiter_);
  waiter_.reset();
  waiter.timer->cancel();
  if (waiter.done) waiter.done(std::move(outcome));
}

void SessionHub::archive_current(const std::string& status) {
  // Works on a copy, so the current record keeps its feedback while the archived one loses it.
  auto record = *current_;
  record["status"] = status;
  auto completed = now_seconds();
  record["completed_at"] = completed;
  // In seconds: created at 1000 and completed at 1090 gives 90.
  if (record.contains("created_at") && record["created_at"].is_number())
    record["duration"] = completed - record["created_at"].get<std::int64_t>();
  // What the user wrote is the agent's; the history keeps only what the
  // page chose to record at the user's privacy level.
  record.erase("feedback");
  const std::string ending = record.value("status", std::string());
  try {
    history_.upsert(std::move(record));
  } catch (const std::exception& error) {
    spdlog::error("{}", error.what());
    // The pages are told after what they hear of the ending itself, so this
    // is the last notice they show and a confirmation does not cover it.
    boost::asio::post(io_, [this, alive = std::weak_ptr<int>(alive_),
                            message = "the session ended (" + ending +
                                      ") but is not in the history: " + error.what()] {
      if (!alive.lock()) return;
      broadcast({{"type", "notification"},
                 {"code", "session.historySaveFailed"},
                 {"messageCode", "session.historySaveFailed"},
                 {"params", json::object()},
                 {"message", message},
                 {"severity", "error"}});
    });
  }
}

// Everything is checked before the record changes, so a refused message leaves the session waiting
// and the user can try again.
std::optional<std::string> SessionHub::submit_feedback(const json& message) {
  if (!current_) return "there is no session to answer; wait for the agent's next call";
  // An answer after the agent stopped waiting would reach nobody: say so
  // rather than confirm it.
  const auto status = current_->value("status", "");
  if (status == "timeout" || status == "completed" || status == "expired")
    return "this session has ended (" + status +
           "), so the answer would reach no agent; wait for the agent's next call";
  // Missing fields count as an empty text and an empty list; fields of the wrong kind are refused
  // below.
  json text = message.value("feedback", json(""));
  json images = message.value("images", json::array());
  if (!text.is_string() || !images.is_array())
    return "feedback must be a text and images a list of image records";
  FeedbackOutcome outcome{FeedbackOutcome::Kind::answered, text.get<std::string>(), {}};
  for (const auto& image : images) {
    if (!image.is_object() || !image.value("data", json()).is_string())
      return "every image needs its data as Base64 text";
    std::string data = image["data"].get<std::string>();
    // A record that names no type is taken as PNG. The prefix check that follows turns
    // "data:image/png;base64,AAAA" into "AAAA".
    std::string type = image.value("type", "image/png");
    // Tolerate a data-URL prefix; the record should carry plain Base64.
    if (data.rfind("data:", 0) == 0 && data.find(',') != std::string::npos)
      data = data.substr(data.find(',') + 1);
    outcome.images.push_back({type, std::move(data)});
  }
  // Either one is enough, so images may be sent without words.
  if (outcome.text.empty() && outcome.images.empty())
    return "feedback needs a text or at least one image";

  (*current_)["status"] = "feedback_submitted";
  (*current_)["feedback"] = outcome.text;
  (*current_)["feedback_source"] = "manual";
  // Logged here because outcome is moved away when the waiter is resolved.
  spdlog::info("feedback received for session {} ({} characters, {} images)", current_id(),
               outcome.text.size(), outcome.images.size());
  archive_current("feedback_submitted");
  // A session opened without a request has no waiter; its answer is still recorded and announced.
  if (waiter_ && waiter_->session_id == current_id()) finish_waiter(std::move(outcome));

  broadcast({{"type", "feedback_received"},
             {"messageCode", "session.feedbackSubmitted"},
             {"params", json::object()},
             {"message", "Feedback submitted successfully"}});
  broadcast({{"type", "status_update"}, {"status_info", status_info()}});
  return std::nullopt;
}

std::optional<std::string> SessionHub::end_task() {
  if (!current_) return "there is no session to end";
  (*current_)["status"] = "completed";
  archive_current("completed");
  if (waiter_ && waiter_->session_id == current_id())
    finish_waiter({FeedbackOutcome::Kind::task_ended, {}, {}});
  broadcast({{"type", "status_update"}, {"status_info", status_info()}});
  return std::nullopt;
}

// Changes just the record in memory; the message reaches the history when the session is archived.
std::optional<std::string> SessionHub::add_user_message(const json& record) {
  if (!record.is_object() || !record.value("timestamp", json()).is_number())
    return "a user message needs a numeric timestamp";
  if (!current_) return "there is no session to add the message to";
  auto& messages = (*current_)["user_messages"];
  // The merge drops a message whose timestamp is already present, so a page that sends the same
  // one twice adds it once.
  messages = merge_user_messages(messages, json::array({record}));
  (*current_)["last_user_interaction"] = now_seconds();
  return std::nullopt;
}

// The hub stores a bare pointer and does not own the page, which must detach before it is
// destroyed. Attaching twice has no further effect.
void SessionHub::attach(PageLink& page) { pages_.insert(&page); }

void SessionHub::detach(PageLink& page) { pages_.erase(&page); }

void SessionHub::broadcast(const json& message) {
  // Loops over a copy because send may detach pages and so alter the set; the count check skips a
  // page that was detached by an earlier send.
  for (auto* page : std::vector<PageLink*>(pages_.begin(), pages_.end()))
    if (pages_.count(page)) page->send(message);
}

void SessionHub::shutdown() {
  // Resolved before the pages close, so the agent gets its reply first.
  finish_waiter({FeedbackOutcome::Kind::stopped, "the feedback service stopped", {}});
  for (auto* page : std::vector<PageLink*>(pages_.begin(), pages_.end()))
    if (pages_.count(page)) page->close(1001, "service stopping");
}

void SessionHub::forget_pages() {
  // The copy lets a page detach itself from within forget_service without upsetting the loop.
  for (auto* page : std::vector<PageLink*>(pages_.begin(), pages_.end())) page->forget_service();
  pages_.clear();
}

}  // namespace brenvar::server
