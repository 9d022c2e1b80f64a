/*
 * Drives a hub through a feedback call, from the request that opens a session to what ends it: an
 * answer, the end of the task, a newer request, the timeout or a shutdown. The fixture supplies
 * the hub, the history and the storage behind it, and a FakePage records what the hub sends. Where
 * pages are used they are attached before request(); the test then acts on the hub and compares
 * the outcome handed to the callback with the pages' messages and the history. The calls that can
 * refuse return something that is true when they did, so EXPECT_FALSE means accepted.
 */
#include "core/session_hub.hpp"

#include <gtest/gtest.h>

#include "service_fixture.hpp"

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
  // Gives a copy of the archived record, or a null value when the history has none with this id,
  // which lets a test check that nothing was stored.
  json history_entry(const std::string& id) const {
    for (const auto& entry : history.sessions())
      if (entry["session_id"] == id) return entry;
    return nullptr;
  }

  std::optional<FeedbackOutcome> outcome;
  // Counted apart from the outcome, since a second callback would overwrite the first result
  // unseen.
  int calls = 0;
};

TEST_F(SessionHubTest, ANewRequestOpensAWaitingSessionAndAnnouncesIt) {
  FakePage page;
  // Attached before the request, because a request with no page open starts the desktop window.
  hub.attach(page);
  request();
  // ASSERT rather than EXPECT, as the pointer is dereferenced next.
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
  // The first image carries bare base64, the second a whole data URL; the hub must hand on both as
  // bare base64, so "data:image/jpeg;base64,/9j/" becomes "/9j/".
  auto refused = hub.submit_feedback(
      {{"type", "submit_feedback"},
       {"feedback", "Looks good"},
       {"images",
        {{{"name", "a.png"}, {"type", "image/png"}, {"data", "iVBORw0KGgo="}},
         {{"name", "b.jpg"}, {"type", "image/jpeg"}, {"data", "data:image/jpeg;base64,/9j/"}}}}});
  ASSERT_FALSE(refused) << *refused;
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
  // Well formed, and refused just because no request has opened a session yet.
  EXPECT_TRUE(hub.submit_feedback({{"feedback", "no session yet"}}));
  request();
  const json bad[] = {
      {{"feedback", ""}, {"images", json::array()}},
      {{"feedback", 42}},
      {{"feedback", "x"}, {"images", "not a list"}},
      {{"feedback", "x"}, {"images", {{{"name", "a.png"}}}}},
  };
  for (const auto& message : bad) {
    SCOPED_TRACE(message.dump());
    EXPECT_TRUE(hub.submit_feedback(message));
  }
  // A refusal leaves the request open: no outcome was delivered and the session still waits for a
  // valid answer.
  EXPECT_FALSE(outcome);
  EXPECT_EQ(hub.current()->value("status", ""), "waiting");
}

TEST_F(SessionHubTest, EndTaskAndReplacementAnswerTheWaitingRequest) {
  request();
  const auto first = hub.current_id();
  request();  // a new call while one waits
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, FeedbackOutcome::Kind::replaced);
  EXPECT_EQ(history_entry(first)["status"], "expired");
  EXPECT_NE(hub.current_id(), first);

  // The replaced outcome of the first request must be cleared, as both callbacks write to the same
  // member.
  outcome.reset();
  EXPECT_FALSE(hub.end_task());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, FeedbackOutcome::Kind::task_ended);
  EXPECT_EQ(history_entry(hub.current_id())["status"], "completed");
  // One call for the replaced request and one for the ended one.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(hub.submit_feedback({{"feedback", "after the end"}}));
}

TEST_F(SessionHubTest, TimeoutAnswersOnceAndALateAnswerIsRefused) {
  FakePage page;
  hub.attach(page);
  // The one-second timeout has to run out in real time; five seconds is the bound before the test
  // gives up.
  request(std::chrono::seconds(1));
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(outcome->kind, FeedbackOutcome::Kind::timed_out);
  EXPECT_EQ(page.of_type("status_update").back()["status_info"]["status"], "timeout");
  EXPECT_EQ(history_entry(hub.current_id())["status"], "timeout");

  // A late answer reaches nobody, so it is refused rather than confirmed.
  EXPECT_TRUE(hub.submit_feedback({{"feedback", "late answer"}}));
  EXPECT_TRUE(page.of_type("feedback_received").empty());
  EXPECT_EQ(calls, 1);
}

TEST_F(SessionHubTest, UserMessagesGoOnTheCurrentSession) {
  EXPECT_TRUE(hub.add_user_message({{"timestamp", 1}}));  // no session
  request();
  EXPECT_TRUE(hub.add_user_message({{"content", "no timestamp"}}));
  EXPECT_FALSE(hub.add_user_message({{"timestamp", 20}, {"type", "feedback"}, {"content", "b"}}));
  EXPECT_FALSE(hub.add_user_message({{"timestamp", 10}, {"type", "feedback"}, {"content", "a"}}));
  const auto& messages = (*hub.current())["user_messages"];
  // The message stamped 10 arrived after the one stamped 20 yet stands first: the hub orders by
  // timestamp. The one without a timestamp was refused and left no trace.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["content"], "a");
  EXPECT_TRUE(hub.current()->contains("last_user_interaction"));
}

// The history is the user's record, the answer the agent's: an answer whose
// session cannot be archived still reaches the agent, but is not confirmed
// as kept. The pages hear why after the confirmation, so it shows last.
TEST_F(SessionHubTest, AnEndingThatCannotBeArchivedIsToldToThePagesLast) {
  // Comes before the switch to read-only, since SQLite cannot create a database file in that mode.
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
  // The last message of any type, so this also proves that the notice followed the confirmation.
  const auto& notice = page.sent.back();
  EXPECT_EQ(notice["type"], "notification");
  EXPECT_EQ(notice["messageCode"], "session.historySaveFailed");
  EXPECT_EQ(notice["severity"], "error");
  EXPECT_NE(notice["message"].get<std::string>().find("feedback_submitted"), std::string::npos);
  EXPECT_EQ(page.of_type("feedback_received").size(), 1u);
  EXPECT_TRUE(history_entry(id).is_null());
}

TEST_F(SessionHubTest, ShutdownAnswersTheRequestAndClosesPagesWith1001) {
  FakePage page;
  hub.attach(page);
  request();
  // The outcome is checked right after the call, so shutdown must answer the waiting request
  // before it returns.
  hub.shutdown();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, FeedbackOutcome::Kind::stopped);
  ASSERT_EQ(page.closed.size(), 1u);
  EXPECT_EQ(page.closed[0].first, 1001);
}

}  // namespace
}  // namespace brenvar::server
