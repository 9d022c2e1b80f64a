/*
 * Follows a session from the request that opens it to its ending, and holds the outcome given to
 * the caller, the messages sent to the pages and the history to the same story. SessionHubTest
 * covers the ordinary hub: answers, refusals with their codes, failed and closed windows,
 * replacement and shutdown. AutoReplyTest builds a hub of its own that answers for the user, at
 * once or after a countdown. Timers run in real time through run_until, so a test waits for a
 * condition or lets a fixed span pass to show that nothing happens.
 */
#include "sessions/session_hub.hpp"

#include <gtest/gtest.h>

#include "support/service_fixture.hpp"

namespace brenvar::server {
namespace {
using mcp::FeedbackOutcome;
using nlohmann::json;
using testing::FakePage;
using testing::ServiceFixture;

class SessionHubTest : public ::testing::Test, protected ServiceFixture {
 protected:
  // Starts a request whose outcome lands in `outcome`.
  void request(std::chrono::seconds timeout = std::chrono::seconds(600)) {
    hub.request_feedback({"/work/demo", "# Done\nAll green.", timeout},
                         [this](FeedbackOutcome result) {
                           ++calls;
                           outcome = std::move(result);
                         });
  }
  // Returns a null value when the history has no record with this id; the test of a failed save
  // relies on that.
  json history_entry(const std::string& id) const {
    for (const auto& entry : history.sessions())
      if (entry["session_id"] == id) return entry;
    return nullptr;
  }

  std::optional<FeedbackOutcome> outcome;
  // Shows a callback that runs twice, which the outcome alone would hide because the second result
  // overwrites the first.
  int calls = 0;
};

TEST_F(SessionHubTest, ANewRequestOpensAWaitingSessionAndAnnouncesIt) {
  FakePage page;
  // A page has to be attached before the request, or the hub starts the desktop window and
  // desktop_launches below would be 1.
  hub.attach(page);
  request();
  ASSERT_NE(hub.current(), nullptr);
  const auto& session = *hub.current();
  EXPECT_EQ(session["status"], "waiting");
  EXPECT_EQ(session["project_directory"], "/work/demo");
  EXPECT_EQ(session["summary"], "# Done\nAll green.");
  EXPECT_NEAR(session["created_at"].get<double>(), now_seconds(), 2);

  auto updates = page.of_type("session_updated");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["action"], "new_session_created");
  EXPECT_EQ(updates[0]["messageCode"], "session.created");
  EXPECT_EQ(updates[0]["session_info"]["session_id"], hub.current_id());
  EXPECT_EQ(desktop_launches, 0);  // a page is there to show it
  EXPECT_FALSE(outcome);
}

TEST_F(SessionHubTest, WithNoPageOpenTheDesktopWindowIsStarted) {
  request();
  EXPECT_EQ(desktop_launches, 1);
}

TEST_F(SessionHubTest, FeedbackAnswersTheRequestWithTextAndImages) {
  FakePage page, other;
  hub.attach(page);
  hub.attach(other);
  request();
  const auto id = hub.current_id();
  // The images come in two forms, bare base64 and a data URL. Both leave as bare base64:
  // "data:image/jpeg;base64,/9j/" is cut to "/9j/".
  auto refused = hub.submit_feedback(
      {{"type", "submit_feedback"},
       {"feedback", "Looks good"},
       {"images",
        {{{"name", "a.png"}, {"type", "image/png"}, {"data", "iVBORw0KGgo="}},
         {{"name", "b.jpg"}, {"type", "image/jpeg"}, {"data", "data:image/jpeg;base64,/9j/"}}}}});
  ASSERT_FALSE(refused) << refused->message;
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, FeedbackOutcome::Kind::answered);
  EXPECT_EQ(outcome->text, "Looks good");
  ASSERT_EQ(outcome->images.size(), 2u);
  EXPECT_EQ(outcome->images[0].mime_type, "image/png");
  EXPECT_EQ(outcome->images[0].base64_data, "iVBORw0KGgo=");
  EXPECT_EQ(outcome->images[1].base64_data, "/9j/");

  for (auto* each : {&page, &other}) {  // every page hears of it
    EXPECT_EQ(each->of_type("feedback_received").size(), 1u);
    auto status = each->of_type("status_update");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back()["status_info"]["status"], "feedback_submitted");
  }
  auto entry = history_entry(id);
  ASSERT_TRUE(entry.is_object());
  EXPECT_EQ(entry["status"], "feedback_submitted");
  EXPECT_FALSE(entry.contains("feedback"));  // the history keeps what the page recorded
  EXPECT_EQ(calls, 1);
}

TEST_F(SessionHubTest, RefusesFeedbackThatIsEmptyOrMalformed) {
  // The message is well formed; what is missing is a session, and the code says so.
  EXPECT_EQ(hub.submit_feedback({{"feedback", "no session yet"}})->code, "session.noActiveSession");
  request();
  // A message with neither text nor images gets a code of its own; a wrong type or an image
  // without data counts as invalid input.
  const struct {
    json message;
    const char* code;
  } rows[] = {
      {{{"feedback", ""}, {"images", json::array()}}, "feedback.provideTextOrImage"},
      {{{"feedback", 42}}, "error.invalidInput"},
      {{{"feedback", "x"}, {"images", "not a list"}}, "error.invalidInput"},
      {{{"feedback", "x"}, {"images", {{{"name", "a.png"}}}}}, "error.invalidInput"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message.dump());
    auto refused = hub.submit_feedback(row.message);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, row.code);
  }
  EXPECT_FALSE(outcome);
  EXPECT_EQ(hub.current()->value("status", ""), "waiting");
}

// Every way a waiting session ends: its request is answered once with the
// outcome, the pages and the history get the ending's status, and a later
// answer (or end task) is refused with a code the page can show.
TEST_F(SessionHubTest, EveryEndingAnswersOnceAndRefusesWhatComesLater) {
  using Kind = FeedbackOutcome::Kind;
  // One way for a session to end: end brings it about, given the request's ticket, and the fields
  // after it are what the caller, the records and a late answer must then show. The timeout is
  // long except where running out is the ending itself.
  struct Row {
    const char* name;
    std::chrono::seconds timeout;
    std::function<void(mcp::FeedbackTicket)> end;
    Kind kind;
    const char* status;
    const char* refusal;
  };
  const Row rows[] = {
      {"answered", std::chrono::seconds(600),
       [&](auto) {
         // ASSERT returns from the lambda here, not from the test, so the row's checks below still
         // run after a failure.
         ASSERT_FALSE(hub.submit_feedback({{"feedback", "yes"}}));
       },
       Kind::answered, "feedback_submitted", "session.alreadyAnswered"},
      {"task ended", std::chrono::seconds(600), [&](auto) { ASSERT_FALSE(hub.end_task()); },
       Kind::task_ended, "completed", "session.taskEnded"},
      {"timed out", std::chrono::seconds(1),
       [&](auto) { ASSERT_TRUE(run_until([&] { return calls > 0; }, std::chrono::seconds(5))); },
       Kind::timed_out, "timeout", "session.timedOut"},
      {"cancelled", std::chrono::seconds(600), [&](auto ticket) { hub.cancel_feedback(ticket); },
       Kind::cancelled, "cancelled", "session.cancelledByAgent"},
      // The later answer names the replaced session, as the page does.
      {"replaced", std::chrono::seconds(600),
       [&](auto) {
         // The newer request has an empty callback, so it touches neither calls nor outcome and
         // the row sees just the ending of the first.
         hub.request_feedback({"/work/demo", "newer", std::chrono::seconds(600)}, {});
       },
       Kind::replaced, "expired", "session.replaced"},
      {"stopped", std::chrono::seconds(600), [&](auto) { hub.shutdown(); }, Kind::stopped,
       "stopped", "session.serviceStopped"},
  };
  FakePage page;
  hub.attach(page);
  // The rows share one hub and one page. Stopping stands last because shutdown closes the page;
  // the row before it leaves its newer session waiting, which the next request replaces without a
  // trace in calls, as that session has no callback.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    calls = 0;
    outcome.reset();
    const auto ticket =
        hub.request_feedback({"/work/demo", "# Done", row.timeout}, [this](FeedbackOutcome result) {
          ++calls;
          outcome = std::move(result);
        });
    // Taken before the ending, since a replacement makes the newer session the current one.
    const auto id = hub.current_id();
    row.end(ticket);

    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, row.kind);
    EXPECT_EQ(history_entry(id)["status"], row.status);
    // The page has gathered updates since the first row, so they are filtered by session id and
    // the last match wins. With no match told stays null and the comparison fails.
    json told;
    for (const auto& update : page.of_type("status_update"))
      if (update["status_info"]["session_id"] == id) told = update["status_info"]["status"];
    EXPECT_EQ(told, row.status);

    // The count carries over from earlier rows; comparing before and after shows that the late
    // answer added no confirmation.
    const auto confirmations = page.of_type("feedback_received").size();
    // The id ties the answer to the ended session. Without it the replaced row's late answer would
    // go to the newer session, which is waiting, and be accepted.
    auto refused = hub.submit_feedback({{"feedback", "late"}, {"session_id", id}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, row.refusal);
    EXPECT_FALSE(refused->message.empty());
    EXPECT_EQ(page.of_type("feedback_received").size(), confirmations);
    // After a replacement the current session is the newer one, still waiting, so end_task would
    // end that instead of refusing.
    if (row.kind != Kind::replaced) {
      EXPECT_EQ(hub.end_task()->code, "session.alreadyEnded");
      EXPECT_EQ(history_entry(id)["status"], row.status);  // not overwritten
    }
    hub.cancel_feedback(ticket);  // too late to change anything
    EXPECT_EQ(history_entry(id)["status"], row.status);
    EXPECT_EQ(calls, 1);
  }
}

TEST_F(SessionHubTest, AnAnswerWithoutASessionIdGoesToTheWaitingSession) {
  request();
  const auto first = hub.current_id();
  request();
  EXPECT_EQ(history_entry(first)["status"], "expired");
  // Clears the replaced outcome of the first request, so that the one checked below comes from the
  // second.
  outcome.reset();
  EXPECT_FALSE(hub.submit_feedback({{"feedback", "for whichever waits"}}));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->text, "for whichever waits");
}

TEST_F(SessionHubTest, UserMessagesGoOnTheCurrentSession) {
  EXPECT_TRUE(hub.add_user_message({{"timestamp", 1}}));  // no session
  request();
  EXPECT_TRUE(hub.add_user_message({{"content", "no timestamp"}}));
  EXPECT_FALSE(hub.add_user_message({{"timestamp", 20}, {"type", "feedback"}, {"content", "b"}}));
  EXPECT_FALSE(hub.add_user_message({{"timestamp", 10}, {"type", "feedback"}, {"content", "a"}}));
  const auto& messages = (*hub.current())["user_messages"];
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["content"], "a");
  EXPECT_TRUE(hub.current()->contains("last_user_interaction"));
}

// The history is the user's record, the answer the agent's: an answer whose
// session cannot be archived still reaches the agent, but is not confirmed
// as kept. The pages hear why after the confirmation, so it shows last.
TEST_F(SessionHubTest, AnEndingThatCannotBeArchivedIsToldToThePagesLast) {
  // Has to precede the read-only reopen: SQLite cannot create a database file in that mode.
  storage.connection();
  storage.reopen({SqliteConnection::Mode::read_only, std::chrono::milliseconds(100)});
  FakePage page;
  hub.attach(page);
  request();
  const auto id = hub.current_id();
  ASSERT_FALSE(hub.submit_feedback({{"feedback", "Looks good"}}));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, FeedbackOutcome::Kind::answered);

  ASSERT_TRUE(run_until([&] { return !page.of_type("notification").empty(); }));
  const auto& notice = page.sent.back();
  EXPECT_EQ(notice["type"], "notification");
  EXPECT_EQ(notice["messageCode"], "session.historySaveFailed");
  EXPECT_EQ(notice["severity"], "error");
  EXPECT_NE(notice["message"].get<std::string>().find("feedback_submitted"), std::string::npos);
  EXPECT_EQ(page.of_type("feedback_received").size(), 1u);
  EXPECT_TRUE(history_entry(id).is_null());
}

// A window that cannot show the session ends the call at once, with the
// reason for the agent, instead of leaving it to wait out its timeout.
TEST_F(SessionHubTest, AWindowThatCannotOpenEndsTheCallAsAnError) {
  // A way for the window to fail. launch_failure is what the fixture's launcher reports, nullopt
  // meaning it started; then acts after the request; ends says whether the call must end as
  // window_failed.
  struct Row {
    const char* name;
    std::optional<std::string> launch_failure;  // what starting the window says
    std::function<void()> then;                  // after the request
    bool ends;
  };
  const Row rows[] = {
      {"cannot be started", std::string("cannot start /nowhere"), [] {}, true},
      {"exits with an error before a page comes", std::nullopt,
       [&] { hub.window_failed("no graphical display"); }, true},
      // A window that had shown the session and then failed was closed by
      // the user as far as the agent is concerned; the grace decides.
      {"exits with an error after a page came", std::nullopt,
       [&] {
         // The page exists just inside this lambda, so it is detached before it goes out of scope.
         FakePage page;
         hub.attach(page);
         hub.detach(page);
         hub.window_failed("crashed");
       },
       false},
      {"fails after the session was answered", std::nullopt,
       [&] {
         ASSERT_FALSE(hub.submit_feedback({{"feedback", "done"}}));
         outcome.reset();
         hub.window_failed("late");
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Comes before the reset, because ending a session left waiting delivers a task_ended outcome.
    // In the first row there is no session, and the refusal is ignored.
    hub.end_task();  // the row before may have left its session waiting
    outcome.reset();
    // Must be set before the request, which starts the window as no page is attached.
    launch_failure = row.launch_failure;
    request();
    const auto id = hub.current_id();
    EXPECT_FALSE(outcome);  // never from inside the request itself
    row.then();
    run_until([&] { return outcome.has_value(); }, std::chrono::milliseconds(100));
    if (!row.ends) {
      // Another outcome is allowed: where the page came and went, the grace may run out and end
      // the call as window_closed.
      EXPECT_FALSE(outcome && outcome->kind == FeedbackOutcome::Kind::window_failed);
      continue;
    }
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, FeedbackOutcome::Kind::window_failed);
    EXPECT_EQ(outcome->text, row.launch_failure.value_or("no graphical display"));
    EXPECT_EQ(history_entry(id)["status"], "error");
  }
}

// The user closing the window is an answer of its own: the agent hears it
// once no page has shown the session for the grace. A reload or another
// window in that time keeps the call waiting.
TEST_F(SessionHubTest, ClosingTheLastPageEndsTheCallAfterTheGrace) {
  struct Row {
    const char* name;
    std::function<void(FakePage& first, FakePage& second)> close;
    bool ends;
  };
  const Row rows[] = {
      {"the only window closes", [&](FakePage& first, FakePage&) { hub.detach(first); }, true},
      {"the page reloads within the grace",
       [&](FakePage& first, FakePage& second) {
         hub.detach(first);
         // A condition that is never true lets half the grace go by, so the second page comes in
         // time.
         run_until([] { return false; }, close_grace / 2);
         hub.attach(second);
       },
       false},
      {"a second window stays open",
       [&](FakePage& first, FakePage& second) {
         hub.attach(second);
         hub.detach(first);
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakePage first, second;
    hub.attach(first);
    outcome.reset();
    request();
    const auto id = hub.current_id();
    row.close(first, second);
    // Watches for three graces. In the reload row the first page left half a grace earlier, so an
    // ending it had set off would fall well inside the wait.
    run_until([&] { return outcome.has_value(); }, close_grace * 3);
    if (row.ends) {
      ASSERT_TRUE(outcome);
      EXPECT_EQ(outcome->kind, FeedbackOutcome::Kind::window_closed);
      EXPECT_EQ(history_entry(id)["status"], "closed");
    } else {
      EXPECT_FALSE(outcome);
      EXPECT_EQ((*hub.current())["status"], "waiting");
      // Ends the session before the next row. Left waiting, it would be replaced by the next
      // request after outcome was reset, and the replaced outcome would be taken for that row's
      // result.
      ASSERT_FALSE(hub.end_task());
    }
    // The pages die with this pass of the loop, so both are taken off the hub. In the first row
    // first is already detached and second was never attached, so detach has to accept both cases.
    hub.detach(first);
    hub.detach(second);
  }
}

// `serve` opens sessions nobody waits for: a closed window ends nothing.
TEST_F(SessionHubTest, ClosingTheWindowOfASessionNobodyWaitsForEndsNothing) {
  FakePage page;
  hub.attach(page);
  hub.open_session("/work/demo", "demo");
  hub.detach(page);
  run_until([] { return false; }, close_grace * 2);
  EXPECT_EQ((*hub.current())["status"], "waiting");
}

TEST_F(SessionHubTest, ShutdownAnswersTheRequestAndClosesPagesWith1001) {
  FakePage page;
  hub.attach(page);
  request();
  hub.shutdown();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, FeedbackOutcome::Kind::stopped);
  ASSERT_EQ(page.closed.size(), 1u);
  EXPECT_EQ(page.closed[0].first, 1001);
  // The page heard of the ending before it was closed.
  EXPECT_EQ(page.sent.back()["status_info"]["status"], "stopped");
}

}  // namespace
}  // namespace brenvar::server

namespace brenvar::server {
namespace {

// A hub that answers for the user, on the fixture's storage.
class AutoReplyTest : public ::testing::Test, protected testing::ServiceFixture {
 protected:
  // Builds the hub here because the mode differs by test. The page is attached before the request
  // so that it receives the countdown messages and no desktop window starts.
  void open(AutoReplyOptions::Mode mode) {
    replying.emplace(io, history, [this] { return launch_desktop(); },
                     AutoReplyOptions{mode, std::chrono::seconds(1), "Carry on, 謝謝."},
                     close_grace);
    replying->attach(page);
    replying->request_feedback({"/work/demo", "summary", std::chrono::seconds(600)},
                               [this](mcp::FeedbackOutcome result) { outcome = std::move(result); });
    session = replying->current_id();
  }
  // Types in the order sent, so a test can pin the whole sequence and not just the presence of a
  // message.
  std::vector<std::string> types() const {
    std::vector<std::string> found;
    for (const auto& message : page.sent) found.push_back(message.value("type", ""));
    return found;
  }
  nlohmann::json history_entry() const {
    for (const auto& entry : history.sessions())
      if (entry["session_id"] == session) return entry;
    return nullptr;
  }

  testing::FakePage page;
  // Declared after page and so destroyed before it, while the page it was given still exists.
  std::optional<SessionHub> replying;
  std::optional<mcp::FeedbackOutcome> outcome;
  std::string session;
};

TEST_F(AutoReplyTest, SemiAutomaticAnswersWithTheTextWhenTheCountdownEnds) {
  open(AutoReplyOptions::Mode::semi_automatic);
  EXPECT_EQ(page.of_type("countdown_start").at(0)["seconds"], 1);
  EXPECT_EQ(desktop_launches, 0);
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->kind, mcp::FeedbackOutcome::Kind::answered);
  EXPECT_EQ(outcome->text, "Carry on, 謝謝.");
  // The full list also rules out extra messages, such as a countdown_stop when the countdown runs
  // out by itself.
  EXPECT_EQ(types(), (std::vector<std::string>{"session_updated", "countdown_start",
                                               "countdown_expired", "auto_feedback_submitted",
                                               "feedback_received", "status_update"}));
  EXPECT_EQ(page.of_type("auto_feedback_submitted")[0]["mode"], "semi_auto");
  EXPECT_EQ(history_entry()["feedback_source"], "semi_auto");
  EXPECT_EQ(history_entry()["status"], "feedback_submitted");
}

TEST_F(AutoReplyTest, TypingStopsTheCountdownAndTheUserAnswersThemselves) {
  open(AutoReplyOptions::Mode::semi_automatic);
  EXPECT_TRUE(replying->countdown_left().has_value());
  EXPECT_TRUE(replying->user_typing());
  EXPECT_FALSE(replying->user_typing());  // nothing left to stop
  EXPECT_FALSE(replying->countdown_left().has_value());
  EXPECT_EQ(page.of_type("countdown_stop").size(), 1u);
  // The countdown lasts one second, so 1.5 seconds passes the moment at which it would have
  // answered.
  run_until([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_FALSE(outcome);
  ASSERT_FALSE(replying->submit_feedback({{"feedback", "mine"}}));
  EXPECT_EQ(outcome->text, "mine");
  EXPECT_EQ(history_entry()["feedback_source"], "manual");
  EXPECT_TRUE(page.of_type("auto_feedback_submitted").empty());
}

TEST_F(AutoReplyTest, ACountdownEndsWithItsSessionAndAnswersNothingLater) {
  open(AutoReplyOptions::Mode::semi_automatic);
  ASSERT_FALSE(replying->end_task());
  EXPECT_EQ(page.of_type("countdown_stop").size(), 1u);
  run_until([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_EQ(outcome->kind, mcp::FeedbackOutcome::Kind::task_ended);
  EXPECT_TRUE(page.of_type("countdown_expired").empty());
  EXPECT_EQ(history_entry()["status"], "completed");
}

// The countdown answers for a user who is not there, window or not.
TEST_F(AutoReplyTest, ClosingTheWindowLeavesTheCountdownToAnswer) {
  open(AutoReplyOptions::Mode::semi_automatic);
  // Without a countdown, losing the last page ends a call as window_closed; here the outcome must
  // still be the countdown's answer.
  replying->detach(page);
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->kind, mcp::FeedbackOutcome::Kind::answered);
  EXPECT_EQ(history_entry()["feedback_source"], "semi_auto");
}

TEST_F(AutoReplyTest, AutomaticAnswersAtOnceWithoutAWindow) {
  // No page is attached, which would start the desktop window in a hub that does not answer by
  // itself; desktop_launches must stay 0 here.
  replying.emplace(io, history, [this] { return launch_desktop(); },
                   AutoReplyOptions{AutoReplyOptions::Mode::automatic, std::chrono::seconds(1), "Go."});
  replying->request_feedback({"/work/demo", "summary", std::chrono::seconds(600)},
                             [this](mcp::FeedbackOutcome result) { outcome = std::move(result); });
  session = replying->current_id();
  EXPECT_FALSE(outcome);  // never from inside the request itself
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->text, "Go.");
  EXPECT_EQ(desktop_launches, 0);
  EXPECT_EQ(history_entry()["feedback_source"], "auto");
}

}  // namespace
}  // namespace brenvar::server
