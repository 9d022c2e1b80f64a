/*
 * Carries the current session from its opening to its ending, and hands that ending to the waiting
 * agent, the history and the pages. request_feedback opens the session and then registers waiter_.
 * Two paths lead out: take_answer, for the user's answer or an automatic one, and end_waiting, for
 * every other ending. Both stop the countdown, set the status, and use finish_waiter and
 * archive_current. Timers and posted work may run after the state has moved on, so their handlers
 * compare a ticket or session id before they act.
 */
#include "sessions/session_hub.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "answers/answer_fitter.hpp"

namespace brenvar::server {
using mcp::FeedbackOutcome;
using nlohmann::json;

std::string new_session_id() {
  std::random_device random;
  std::uniform_int_distribution<unsigned> byte(0, 255);
  std::string id;
  // Sixteen random bytes give 32 hex digits, and the dashes before bytes 4, 6, 8 and 10 split them
  // into groups of 8, 4, 4, 4 and 12.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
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
                       LaunchDesktop launch_desktop, AutoReplyOptions auto_reply,
                       std::chrono::milliseconds close_grace)
    : io_(io),
      history_(history),
      launch_desktop_(std::move(launch_desktop)),
      auto_reply_(std::move(auto_reply)),
      countdown_(io),
      close_grace_(close_grace),
      close_timer_(io),
      launch_timer_(io) {}

SessionHub::~SessionHub() = default;

// Empty when no session was opened yet, so callers can log or compare it without a check of their
// own.
std::string SessionHub::current_id() const {
  return current_ ? current_->value("session_id", std::string()) : std::string();
}

json SessionHub::status_info() const {
  if (!current_) return {{"status", "no_session"}, {"message", "no session is open"}};
  return {{"session_id", current_id()},
          {"status", current_->value("status", "waiting")},
          {"message", "session " + current_id()},
          {"project_directory", current_->value("project_directory", "")},
          {"created_at", current_->value("created_at", json())},
          {"summary", current_->value("summary", "")}};
}

namespace {

// What a page hears when it answers a session that no longer waits.
Refusal answer_refused(const std::string& status) {
  namespace st = session_status;
  struct Row {
    const char* status;
    const char* code;
    const char* message;
  };
  static constexpr Row rows[] = {
      {st::answered, "session.alreadyAnswered",
       "this session was already answered; wait for the agent's next call"},
      {st::task_ended, "session.taskEnded",
       "the task was ended, so the answer would reach no agent; wait for the agent's next call"},
      {st::timed_out, "session.timedOut",
       "this session timed out and the agent no longer waits; the answer was not sent"},
      {st::cancelled, "session.cancelledByAgent",
       "the agent cancelled this request; the answer was not sent"},
      {st::replaced, "session.replaced",
       "a newer call from the agent replaced this session; answer the new one"},
      {st::stopped, "session.serviceStopped",
       "the feedback service stopped; the answer was not sent"},
  };
  for (const auto& row : rows)
    if (status == row.status) return {row.code, row.message};
  // A session this service no longer knows: from before a restart, or a cleared history.
  return {"session.answerRefused",
          "this session is no longer open, so the answer would reach no agent; wait for the "
          "agent's next call"};
}

Refusal no_session(const char* what) {
  return {"session.noActiveSession",
          std::string("there is no session ") + what + "; wait for the agent's next call"};
}

}  // namespace

std::string SessionHub::archived_status(const json& session_id) const {
  // Only words a refusal: an unreadable history leaves the status unknown.
  try {
    // The ids are compared as JSON values and the first match ends the scan. When none matches,
    // the empty status returned leads answer_refused to its general wording.
    for (const auto& entry : history_.sessions())
      if (entry.is_object() && entry.value("session_id", json()) == session_id)
        return entry.value("status", std::string());
  } catch (const std::exception& error) {
    spdlog::warn("cannot read the history to word a refusal: {}", error.what());
  }
  return {};
}

bool SessionHub::waiting() const {
  return current_ && current_->value("status", "") == session_status::waiting;
}

mcp::FeedbackTicket SessionHub::request_feedback(mcp::FeedbackRequest request,
                                                 std::function<void(FeedbackOutcome)> done) {
  // Must come before waiter_ is set: it ends the previous session through finish_waiter, which
  // would otherwise answer the new request as replaced.
  start_session(request.project_directory, request.summary);
  const auto ticket = ++last_ticket_;
  waiter_ = Waiter{ticket, std::move(done),
                   std::make_unique<boost::asio::steady_timer>(io_, request.timeout)};
  // Cancelling a timer does not recall a handler that is already queued, so the ticket is compared
  // as well. Without that, a late timeout of one request could end the next one.
  waiter_->timer->async_wait([this, ticket](boost::system::error_code ec) {
    if (ec || !waiter_ || waiter_->ticket != ticket) return;
    spdlog::info("session {} timed out with no answer", current_id());
    end_waiting(session_status::timed_out, {FeedbackOutcome::Kind::timed_out, {}, {}});
  });
  // An automatic reply needs nobody to read the session.
  if (pages_.empty() && launch_desktop_ && auto_reply_.mode != AutoReplyOptions::Mode::automatic) {
    // Set before the launch, and also while the launch is put off, because window_failed ignores a
    // failure unless this flag is up. attach and finish_waiter take it down.
    awaiting_window_ = true;
    // A page served a moment ago is still loading its scripts: starting a
    // window now would show the user two.
    const auto since_served = page_served_at_
                                  ? std::chrono::steady_clock::now() - *page_served_at_
                                  : std::chrono::steady_clock::duration::max();
    // With a grace of 5000 ms and a page served 1200 ms ago, the window is put off for the
    // remaining 3800 ms. If no page was ever served, the maximum duration fails this test and the
    // window starts at once.
    if (since_served < close_grace_) {
      spdlog::info("session {}: a page is loading; the window starts if it does not connect",
                   current_id());
      launch_timer_.expires_after(close_grace_ - since_served);
      launch_timer_.async_wait([this, ticket](boost::system::error_code ec) {
        // A page that connected in the meantime makes the window needless, and an ended or
        // replaced request no longer has this ticket.
        if (!ec && waiter_ && waiter_->ticket == ticket && pages_.empty()) launch_window(ticket);
      });
    } else {
      launch_window(ticket);
    }
  }
  return ticket;
}

// A returned text means the start failed. Work posted to the io_context is not cancelled when the
// hub is destroyed, as its timers are, so the handler tests alive_ before it reads any member.
void SessionHub::launch_window(mcp::FeedbackTicket ticket) {
  if (auto failure = launch_desktop_()) {
    // After the request is registered: its answer must not come from inside it.
    boost::asio::post(io_, [this, alive = std::weak_ptr<int>(alive_), ticket,
                            text = std::move(*failure)] {
      if (alive.lock() && waiter_ && waiter_->ticket == ticket) window_failed(text);
    });
  }
}

void SessionHub::cancel_feedback(mcp::FeedbackTicket ticket) {
  // A cancellation that arrives after the request was answered or replaced finds another ticket or
  // none, and must not end the session now shown.
  if (!waiter_ || waiter_->ticket != ticket) return;
  spdlog::info("the agent cancelled its request for session {}", current_id());
  end_waiting(session_status::cancelled, {FeedbackOutcome::Kind::cancelled, {}, {}});
}

void SessionHub::open_session(const std::string& project_directory, const std::string& summary) {
  start_session(project_directory, summary);
}

void SessionHub::start_session(const std::string& project_directory, const std::string& summary) {
  // The older request learns it was replaced before the new session shows.
  if (waiting()) end_waiting(session_status::replaced, {FeedbackOutcome::Kind::replaced, {}, {}});
  // From here waiting() is true although waiter_ is still empty. request_feedback fills it next;
  // open_session never does, so such a session can be answered or ended with no agent to tell.
  current_ = json{{"session_id", new_session_id()},
                  {"status", session_status::waiting},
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
  // Comes after the broadcast, so pages know the new session before they hear of its countdown.
  start_auto_reply();
}

void SessionHub::start_auto_reply() {
  using Mode = AutoReplyOptions::Mode;
  if (auto_reply_.mode == Mode::off) return;
  const auto session = current_id();
  // Holds the id of the session it was made for. If that session was answered, ended or replaced
  // before this runs, nothing is sent, so a reply never lands in a later session.
  auto answer = [this, session, alive = std::weak_ptr<int>(alive_)](const char* source) {
    if (!alive.lock() || current_id() != session || !waiting()) return;
    answer_for_user(source);
  };
  if (auto_reply_.mode == Mode::automatic) {
    // After the request is registered: its answer must not come from inside it.
    boost::asio::post(io_, [answer] { answer("auto"); });
    return;
  }
  counting_down_ = true;
  countdown_.expires_after(auto_reply_.countdown);
  broadcast({{"type", "countdown_start"}, {"seconds", auto_reply_.countdown.count()}});
  countdown_.async_wait([this, answer](boost::system::error_code ec) {
    if (ec) return;
    // Cleared before the answer is given, so that stop_countdown inside take_answer finds nothing
    // to stop and the pages hear countdown_expired without a countdown_stop after it.
    counting_down_ = false;
    broadcast({{"type", "countdown_expired"}});
    answer("semi_auto");
  });
}

void SessionHub::answer_for_user(const char* source) {
  spdlog::info("answering session {} for the user ({})", current_id(), source);
  // Sent ahead of take_answer, so the pages learn that the reply was automatic before they get
  // feedback_received.
  broadcast({{"type", "auto_feedback_submitted"}, {"feedback", auto_reply_.text}, {"mode", source}});
  take_answer({FeedbackOutcome::Kind::answered, auto_reply_.text, {}}, source);
}

void SessionHub::stop_countdown() {
  // Both ways of ending a session call this whether or not a countdown runs; the flag keeps pages
  // from being told of a stop that did not happen.
  if (!counting_down_) return;
  counting_down_ = false;
  countdown_.cancel();
  broadcast({{"type", "countdown_stop"}});
}

bool SessionHub::user_typing() {
  if (!counting_down_) return false;
  spdlog::info("the user started to answer session {}; no reply is sent for them", current_id());
  stop_countdown();
  return true;
}

std::optional<std::int64_t> SessionHub::countdown_left() const {
  if (!counting_down_) return std::nullopt;
  // Rounded up, so 41.2 seconds left shows as 42. Once the expiry has passed but its handler has
  // not run yet, the result would be zero or less, and the lower bound makes it 1.
  auto left = std::chrono::ceil<std::chrono::seconds>(countdown_.expiry() -
                                                      boost::asio::steady_timer::clock_type::now());
  return std::max<std::int64_t>(1, left.count());
}

void SessionHub::window_failed(const std::string& text) {
  // Only a window that never brought a page counts as failed. Once a page has attached,
  // awaiting_window_ is down, so a window that exits with an error later is left to the close
  // grace.
  if (!waiter_ || !waiting() || !awaiting_window_ || !pages_.empty()) return;
  spdlog::warn("session {} cannot be shown: {}", current_id(), text);
  end_waiting(session_status::window_failed, {FeedbackOutcome::Kind::window_failed, text, {}});
}

// The user closed the window: the agent hears of it instead of waiting out
// its timeout. A countdown that answers for the user goes on unwatched.
void SessionHub::start_close_grace() {
  // Without a waiter there is no agent to tell, so a session from open_session stays open with no
  // page. Setting the expiry again also cancels an earlier wait, so the grace is counted from the
  // latest call.
  if (!waiter_ || !waiting() || !pages_.empty() || counting_down_) return;
  const auto ticket = waiter_->ticket;
  close_timer_.expires_after(close_grace_);
  close_timer_.async_wait([this, ticket](boost::system::error_code ec) {
    // All conditions are tested again, since a page may have attached or an answer begun to arrive
    // during the grace. In the latter case nothing ends here, and answer_arrived starts a new
    // grace once the last answer is dealt with.
    if (ec || !waiter_ || waiter_->ticket != ticket || !pages_.empty() || counting_down_ ||
        answers_coming_ > 0)
      return;
    spdlog::info("session {}: the user closed the window without answering", current_id());
    end_waiting(session_status::window_closed, {FeedbackOutcome::Kind::window_closed, {}, {}});
  });
}

// Needs a current session, which its callers make sure of through waiting() or a live waiter_. The
// status is set first because both archive_current and status_info read it from current_.
void SessionHub::end_waiting(const char* status, FeedbackOutcome outcome) {
  stop_countdown();
  (*current_)["status"] = status;
  archive_current();
  finish_waiter(std::move(outcome));
  broadcast({{"type", "status_update"}, {"status_info", status_info()}});
}

// Also called for a session without a waiter, where it still clears the window timers and the
// flag.
void SessionHub::finish_waiter(FeedbackOutcome outcome) {
  close_timer_.cancel();
  launch_timer_.cancel();
  awaiting_window_ = false;
  if (!waiter_) return;
  // Moved out and reset before the callback runs, so code reached from it finds no waiter and the
  // request cannot be answered twice. Moving alone would not do, as the optional would still hold
  // a value.
  auto waiter = std::move(*waiter_);
  waiter_.reset();
  waiter.timer->cancel();
  if (waiter.done) waiter.done(std::move(outcome));
}

void SessionHub::archive_current() {
  // A copy, so completed_at and duration go into the history record alone and the feedback stays
  // in current_. A session created at second 1000 and completed at 1090 gets a duration of 90.
  auto record = *current_;
  auto completed = now_seconds();
  record["completed_at"] = completed;
  if (record.contains("created_at") && record["created_at"].is_number())
    record["duration"] = completed - record["created_at"].get<std::int64_t>();
  // What the user wrote is the agent's; the history keeps only what the
  // page chose to record at the user's privacy level.
  record.erase("feedback");
  // Read now because the record is moved into upsert and can no longer be relied on in the handler
  // below.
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

std::optional<Refusal> SessionHub::check_answerable(const json& message) const {
  if (!current_) return no_session("to answer");
  // Only the request that waits receives an answer: one given to a session
  // that has ended, or was answered already, would reach nobody. A page names
  // the session it shows, so an answer typed for one that a newer call
  // replaced does not answer the newer call.
  const json named = message.value("session_id", json());
  // A message that names no session, or names it with something other than text, is taken to mean
  // the current one.
  if (named.is_string() && named != current_id()) return answer_refused(archived_status(named));
  if (!waiting()) return answer_refused(current_->value("status", ""));
  return std::nullopt;
}

// Everything is checked before take_answer changes any state, so a refused answer leaves the
// session waiting and the page can send it again.
std::optional<Refusal> SessionHub::submit_feedback(json message) {
  if (auto refused = check_answerable(message)) return refused;
  // The default is a JSON value, so a field of the wrong type comes back as it is and is refused
  // below; a plain string default would make value() throw.
  json text = message.value("feedback", json(""));
  json images = message.contains("images") ? std::move(message["images"]) : json::array();
  if (!text.is_string() || !images.is_array())
    return Refusal{"error.invalidInput",
                   "feedback must be a text and images a list of image records"};
  FeedbackOutcome outcome{FeedbackOutcome::Kind::answered, text.get<std::string>(), {}};
  for (auto& image : images) {
    std::string* base64 = image_base64(image);
    if (base64 == nullptr)
      return Refusal{"error.invalidInput", "every image needs its data as Base64 text"};
    // Moved out of the message rather than copied, since the text can be very large. The prefix is
    // then stripped in place.
    std::string data = std::move(*base64);
    strip_data_url_prefix(data);
    std::string type = image.value("type", "image/png");
    outcome.images.push_back({type, std::move(data)});
  }
  if (outcome.text.empty() && outcome.images.empty())
    return Refusal{"feedback.provideTextOrImage", "feedback needs a text or at least one image"};
  json user_message = message.value("user_message", json());
  if (!user_message.is_null() &&
      (!user_message.is_object() || !user_message.value("timestamp", json()).is_number())) {
    // The answer still reaches the agent; only the history goes without it.
    spdlog::warn("a page's record of its answer has no numeric timestamp; not kept");
    // Null stands for no record: take_answer then adds no message and leaves it out of what it
    // broadcasts.
    user_message = nullptr;
  }
  take_answer(std::move(outcome), "manual", std::move(user_message));
  return std::nullopt;
}

// Expects a session that is waiting, which submit_feedback and the automatic reply both check
// first. The source, "manual", "auto" or "semi_auto", is kept in the record.
void SessionHub::take_answer(FeedbackOutcome outcome, const char* source, json user_message) {
  stop_countdown();
  (*current_)["status"] = session_status::answered;
  (*current_)["feedback"] = outcome.text;
  (*current_)["feedback_source"] = source;
  if (!user_message.is_null()) {
    auto& messages = (*current_)["user_messages"];
    // Merging instead of appending keeps a record that add_user_message already added from
    // appearing twice.
    messages = merge_user_messages(messages, json::array({user_message}));
    (*current_)["last_user_interaction"] = now_seconds();
  }
  const std::string answered = current_id();
  spdlog::info("feedback received for session {} ({} characters, {} images)", current_id(),
               outcome.text.size(), outcome.images.size());
  // The agent's result is queued first: the history's write waits for the
  // disk, and nothing in it changes what the agent receives.
  finish_waiter(std::move(outcome));
  archive_current();

  // The page that answered keeps in its view exactly what the history holds.
  json received = {{"type", "feedback_received"},
                   {"messageCode", "session.feedbackSubmitted"},
                   {"params", json::object()},
                   {"message", "Feedback submitted successfully"},
                   {"session_id", answered}};
  if (!user_message.is_null()) received["user_message"] = std::move(user_message);
  broadcast(received);
  broadcast({{"type", "status_update"}, {"status_info", status_info()}});
}

std::optional<Refusal> SessionHub::end_task() {
  if (!current_) return no_session("to end");
  // Tests the status and not waiter_, so a session opened without a request can be ended too.
  if (!waiting())
    return Refusal{"session.alreadyEnded", "this session has already ended (" +
                                               current_->value("status", std::string()) +
                                               "); there is nothing left to end"};
  end_waiting(session_status::task_ended, {FeedbackOutcome::Kind::task_ended, {}, {}});
  return std::nullopt;
}

// Returns the reason for a refusal, or nothing once the message is added. It writes no history
// itself: a message added while the session waits is stored when the ending archives current_.
std::optional<std::string> SessionHub::add_user_message(const json& record) {
  if (!record.is_object() || !record.value("timestamp", json()).is_number())
    return "a user message needs a numeric timestamp";
  if (!current_) return "there is no session to add the message to";
  auto& messages = (*current_)["user_messages"];
  messages = merge_user_messages(messages, json::array({record}));
  (*current_)["last_user_interaction"] = now_seconds();
  return std::nullopt;
}

void SessionHub::answer_arrived() {
  // Acts when the last of several answers has been dealt with. If one of them was taken, the
  // session no longer waits and start_close_grace returns at once; if it was refused and no page
  // is left, the agent hears of the closed window after a full grace.
  if (answers_coming_ > 0 && --answers_coming_ == 0 && pages_.empty()) start_close_grace();
}

void SessionHub::attach(PageLink& page) {
  // The set holds plain pointers and owns nothing, so a page has to detach, or be dropped by
  // forget_pages, before it is destroyed.
  pages_.insert(&page);
  awaiting_window_ = false;
  close_timer_.cancel();
  launch_timer_.cancel();
}

void SessionHub::detach(PageLink& page) {
  // The result of erase makes a second detach, or one after forget_pages, do nothing, so the grace
  // starts only when the last page really leaves.
  if (pages_.erase(&page) != 0 && pages_.empty()) start_close_grace();
}

void SessionHub::broadcast(const json& message) {
  // Goes through a copy because send may lead a page to detach, which would break iteration over
  // the set. The count check skips pages that left during the loop.
  for (auto* page : std::vector<PageLink*>(pages_.begin(), pages_.end()))
    if (pages_.count(page)) page->send(message);
}

void SessionHub::shutdown() {
  // Done while the pages are still attached, so they receive the final status before their
  // connections close.
  if (waiting())
    end_waiting(session_status::stopped,
                {FeedbackOutcome::Kind::stopped, "the feedback service stopped", {}});
  for (auto* page : std::vector<PageLink*>(pages_.begin(), pages_.end()))
    if (pages_.count(page)) page->close(1001, "service stopping");
}

void SessionHub::forget_pages() {
  for (auto* page : std::vector<PageLink*>(pages_.begin(), pages_.end())) page->forget_service();
  // A detach that comes after this finds no page to erase and so starts no timer.
  pages_.clear();
}

}  // namespace brenvar::server
