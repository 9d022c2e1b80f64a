#include "web/page_channel.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <set>

#include "parsing/base64.hpp"
#include "support/fd_listing.hpp"
#include "support/service_fixture.hpp"
#include "support/test_images.hpp"

namespace brenvar::server {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakePage;
using testing::PageFixture;
using testing::process_alive;

class PageChannelTest : public ::testing::Test, protected PageFixture {
 protected:
  void SetUp() override {
    open_session();
    connect_page();
  }
  void send(const json& message) { channel->receive(message.dump()); }
  void send_text(std::string text) { channel->receive(std::move(text)); }
  std::string output() const {
    std::string text;
    for (const auto& message : page.of_type("command_output"))
      text += message["output"].get<std::string>();
    return text;
  }
};

TEST_F(PageChannelTest, GreetsWithTheSessionTokenAndAnswersStatusAndHeartbeat) {
  ASSERT_FALSE(page.sent.empty());
  EXPECT_EQ(page.sent[0]["type"], "connection_established");
  EXPECT_EQ(page.sent[0]["session_id"], hub.current_id());
  EXPECT_EQ(page.sent[0]["messageCode"], "system.connectionEstablished");

  send({{"type", "heartbeat"}, {"tabId", "t1"}, {"timestamp", 1}});
  // The first answer announces the waiting session this new page missed;
  // every later one reports its status.
  send({{"type", "get_status"}});
  send({{"type", "get_status"}});
  ASSERT_EQ(page.sent.size(), 4u);
  EXPECT_EQ(page.sent[1]["type"], "heartbeat_response");
  EXPECT_EQ(page.sent[2]["type"], "session_updated");
  EXPECT_EQ(page.sent[3]["type"], "status_update");
  EXPECT_EQ(page.sent[3]["status_info"]["session_id"], hub.current_id());
  EXPECT_EQ(page.sent[3]["status_info"]["status"], "waiting");
  EXPECT_EQ(page.sent[3]["status_info"]["project_directory"], (folder / "project").string());
  EXPECT_EQ(page.sent[3]["status_info"]["summary"], "summary");
}

// A page that opened after the session was announced is told of it once, so
// that it fetches the summary; a returning page that shows it already is not.
// Each row gets a fresh session, so no row sees what another did.
struct AnnouncementRow {
  const char* name;
  enum class Token { kNone, kOlderSession, kCurrentSession } token;
  bool answered;
  std::size_t announcements;
};

void PrintTo(const AnnouncementRow& row, std::ostream* out) { *out << row.name; }

class PageChannelAnnouncementTest : public PageChannelTest,
                                    public ::testing::WithParamInterface<AnnouncementRow> {};

TEST_P(PageChannelAnnouncementTest, AnnouncesAWaitingSessionOnceToAPageThatMissedIt) {
  const auto& row = GetParam();
  if (row.answered) {
    ASSERT_FALSE(hub.submit_feedback({{"feedback", "done"}}));
  }
  std::string token;
  if (row.token == AnnouncementRow::Token::kOlderSession) token = "old-id";
  if (row.token == AnnouncementRow::Token::kCurrentSession) token = hub.current_id();
  FakePage other;
  PageChannel second(context, other);
  second.open(token);
  second.receive(R"({"type":"get_status"})");
  if (row.announcements) {
    // The page ends on the summary, and no status report beside it could
    // put the status banner over it.
    EXPECT_TRUE(other.of_type("status_update").empty());
    EXPECT_EQ(other.sent.back()["type"], "session_updated");
    EXPECT_EQ(other.sent.back()["session_info"]["summary"], "summary");
    EXPECT_NE(other.sent.back()["action"],
              "new_session_created");  // no new-session sound or command
  }
  second.receive(R"({"type":"get_status"})");
  EXPECT_EQ(other.of_type("session_updated").size(), row.announcements);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageChannelAnnouncementTest,
    ::testing::Values(
        AnnouncementRow{"NewWindow", AnnouncementRow::Token::kNone, false, 1},
        AnnouncementRow{"WindowOfAnOlderSession", AnnouncementRow::Token::kOlderSession, false, 1},
        AnnouncementRow{"ReturningWindow", AnnouncementRow::Token::kCurrentSession, false, 0},
        AnnouncementRow{"AnsweredSession", AnnouncementRow::Token::kNone, true, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// A refusal is a notice the page shows, followed by the session's status so
// that the page's form matches the session again. Each row answers its own
// session first.
struct RefusalRow {
  const char* name;
  json message;
  const char* code;
};

void PrintTo(const RefusalRow& row, std::ostream* out) { *out << row.name; }

class PageChannelRefusalTest : public PageChannelTest,
                               public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(PageChannelRefusalTest, ARefusalIsFollowedByTheSessionStatus) {
  const auto& row = GetParam();
  ASSERT_FALSE(hub.submit_feedback({{"feedback", "first"}}));
  page.sent.clear();
  send(row.message);
  ASSERT_EQ(page.sent.size(), 2u);
  EXPECT_EQ(page.sent[0]["type"], "notification");
  EXPECT_EQ(page.sent[0]["messageCode"], row.code);
  EXPECT_EQ(page.sent[0]["severity"], "error");
  EXPECT_FALSE(page.sent[0]["message"].get<std::string>().empty());
  EXPECT_EQ(page.sent[1]["type"], "status_update");
  EXPECT_EQ(page.sent[1]["status_info"]["status"], "feedback_submitted");
}

INSTANTIATE_TEST_SUITE_P(
    AnsweredSession, PageChannelRefusalTest,
    ::testing::Values(
        RefusalRow{"SecondAnswer", {{"type", "submit_feedback"}, {"feedback", "second"}},
                   "session.alreadyAnswered"},
        RefusalRow{"EndTask", {{"type", "end_task"}}, "session.alreadyEnded"}),
    [](const auto& row) { return std::string(row.param.name); });

// A heartbeat whose extra field makes the whole message `depth` levels deep.
std::string heartbeat_nested(std::size_t depth) {
  return R"({"type":"heartbeat","x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
         "}";
}

TEST_F(PageChannelTest, RefusesFramesThatAreNotMessagesAndKeepsServing) {
  struct Case {
    std::string frame;
    const char* refusal;  // part of the notice's text; nullptr: no notice
  } cases[] = {
      {"not json", "not valid JSON"},
      {"null", "not a JSON object"},
      {"0", "not a JSON object"},
      {"[]", "not a JSON object"},
      {"{}", "not a JSON object"},
      {R"({"type": 5})", "not a JSON object"},
      {heartbeat_nested(65), "nested deeper than 64 levels"},
      {heartbeat_nested(100000), "nested deeper than 64 levels"},
      {R"({"type":"nope"})", nullptr},
      {R"({"type":"pong","timestamp":1})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame.substr(0, 40));
    page.sent.clear();
    channel->receive(c.frame);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(page.sent.empty());
    } else {
      ASSERT_EQ(page.sent.size(), 1u);
      EXPECT_EQ(page.sent[0]["type"], "notification");
      EXPECT_EQ(page.sent[0]["messageCode"], "error.invalidInput");
      EXPECT_EQ(page.sent[0]["severity"], "error");
      EXPECT_NE(page.sent[0]["message"].get<std::string>().find(c.refusal), std::string::npos)
          << page.sent[0].dump();
    }
    // The channel still answers.
    page.sent.clear();
    channel->receive(R"({"type":"heartbeat"})");
    ASSERT_EQ(page.sent.size(), 1u);
    EXPECT_EQ(page.sent[0]["type"], "heartbeat_response");
  }
  for (std::size_t depth : {10u, 64u}) {
    SCOPED_TRACE(depth);
    page.sent.clear();
    channel->receive(heartbeat_nested(depth));
    ASSERT_EQ(page.sent.size(), 1u);
    EXPECT_EQ(page.sent[0]["type"], "heartbeat_response");
  }
}

TEST_F(PageChannelTest, AnswersTheMessagesThatNeedNoSession) {
  struct Row {
    json message;
    const char* answer_type;
  } rows[] = {
      {{{"type", "check_agent_status"}}, "agent_status"},
      {{{"type", "request_agent_evaluate"}}, "agent_setup_required"},
      {{{"type", "cancel_agent_evaluate"}}, "agent_cancelled"},
      {{{"type", "user_typing"}}, "countdown_stop"},
      {{{"type", "update_timeout_settings"}, {"settings", {{"enabled", true}, {"seconds", 10}}}},
       "update_timeout_settings"},
      {{{"type", "update_timeout_settings"}, {"settings", {{"enabled", true}}}}, "notification"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message.dump());
    page.sent.clear();
    send(row.message);
    ASSERT_EQ(page.sent.size(), 1u);
    EXPECT_EQ(page.sent[0]["type"], row.answer_type);
  }
  send({{"type", "check_agent_status"}});
  EXPECT_EQ(page.sent.back()["available"], false);
  send({{"type", "request_agent_evaluate"}});
  EXPECT_TRUE(page.sent.back()["instructions"].is_array());
  send({{"type", "update_timeout_settings"}, {"settings", {{"enabled", true}, {"seconds", 10}}}});
  EXPECT_EQ(page.sent.back()["settings"]["seconds"], 300);  // clamped like the page does
}

TEST_F(PageChannelTest, StreamsCommandOutputInTheProjectDirectoryThenTheExitCode) {
  folder.write("project/marker.txt", "here");
  send({{"type", "run_command"},
        {"command", "cat marker.txt; echo; echo err >&2; echo 命令; exit 3"}});
  ASSERT_TRUE(run_until([&] { return !page.of_type("command_complete").empty(); }));
  EXPECT_EQ(output(), "here\nerr\n命令\n");
  EXPECT_EQ(page.of_type("command_complete")[0]["exit_code"], 3);
  EXPECT_EQ(page.sent.back()["type"], "command_complete");  // nothing after it
}

// Two commands at once: each message says which command it comes from, by
// the name the page gave it; a name that is not a short string is dropped.
TEST_F(PageChannelTest, NamesEachCommandsMessagesByThePagesCommandId) {
  send({{"type", "run_command"}, {"command", "sleep 0.2; echo slow"}, {"command_id", "c1"}});
  send({{"type", "run_command"}, {"command", "echo fast"}, {"command_id", "c2"}});
  send({{"type", "run_command"}, {"command", "   "}, {"command_id", "c3"}});
  send({{"type", "run_command"}, {"command", "echo unnamed"}, {"command_id", std::string(65, 'x')}});
  ASSERT_TRUE(run_until([&] { return page.of_type("command_complete").size() == 3; }));
  std::map<std::string, std::string> output_of;
  for (const auto& message : page.of_type("command_output"))
    output_of[message.value("command_id", "(none)")] += message["output"].get<std::string>();
  EXPECT_EQ(output_of, (std::map<std::string, std::string>{
                           {"c1", "slow\n"}, {"c2", "fast\n"}, {"(none)", "unnamed\n"}}));
  std::multiset<std::string> completed;
  for (const auto& message : page.of_type("command_complete"))
    completed.insert(message.value("command_id", "(none)"));
  EXPECT_EQ(completed, (std::multiset<std::string>{"c1", "c2", "(none)"}));
  ASSERT_EQ(page.of_type("command_error").size(), 1u);
  EXPECT_EQ(page.of_type("command_error")[0]["command_id"], "c3");
}

TEST_F(PageChannelTest, ACommandInheritsOnlyItsInputAndOutput) {
  testing::LeakyDescriptors leaky;
  ASSERT_TRUE(leaky.ok());
  send({{"type", "run_command"}, {"command", "ls -l /proc/self/fd"}});
  ASSERT_TRUE(run_until([&] { return !page.of_type("command_complete").empty(); }));
  auto descriptors = testing::inherited_descriptors(output());
  EXPECT_EQ(descriptors.size(), 3u) << output();
  EXPECT_EQ(descriptors[0], "/dev/null") << output();
  EXPECT_EQ(descriptors[1], descriptors[2]) << output();  // one pipe for both
}

TEST_F(PageChannelTest, AFloodingCommandWaitsWhileThePageIsBehind) {
  page.pending = PageChannel::kMaxPendingOutput;  // the page has not taken its backlog
  send({{"type", "run_command"}, {"command", "head -c 3000000 /dev/zero | tr '\\0' a"}});
  run_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(page.of_type("command_output").empty());
  EXPECT_TRUE(page.of_type("command_complete").empty());  // blocked on the full pipe

  page.pending = 0;
  ASSERT_TRUE(run_until([&] { return !page.of_type("command_complete").empty(); }));
  EXPECT_EQ(output(), std::string(3000000, 'a'));
  EXPECT_EQ(page.of_type("command_complete")[0]["exit_code"], 0);
}

TEST_F(PageChannelTest, RefusesCommandsThatCannotStart) {
  send({{"type", "run_command"}, {"command", "   "}});
  send({{"type", "run_command"}});
  fs::remove_all(folder / "project");
  send({{"type", "run_command"}, {"command", "echo hi"}});
  auto errors = page.of_type("command_error");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[2]["error"].get<std::string>().find("does not exist"), std::string::npos);
  EXPECT_TRUE(page.of_type("command_output").empty());
}

TEST_F(PageChannelTest, ClosingThePageEndsItsCommandsAndTheirChildren) {
  // The shell starts a child in the background; both must end with the page.
  send({{"type", "run_command"}, {"command", "sleep 30 & echo $!; wait"}});
  ASSERT_TRUE(run_until([&] { return output().find('\n') != std::string::npos; }));
  pid_t child = std::stoi(output());
  ASSERT_TRUE(process_alive(child));
  channel.reset();
  ASSERT_TRUE(run_until([&] { return !process_alive(child); }, std::chrono::seconds(5)));
  EXPECT_EQ(hub.page_count(), 0u);
}

json answer(const std::string& text, json images = json::array()) {
  return {{"type", "submit_feedback"},
          {"feedback", text},
          {"images", std::move(images)},
          {"settings", {{"image_size_limit", 0}, {"enable_base64_detail", true}}}};
}

// An answer is read and fitted before the session takes it: one that cannot
// go to the agent is refused with its reason and the session goes on
// waiting; the next answer reaches the agent even when its page has closed.
TEST_F(PageChannelTest, AnswersAreFittedBeforeTheSessionTakesThem) {
  std::optional<mcp::FeedbackOutcome> outcome;
  hub.request_feedback({(folder / "project").string(), "summary", std::chrono::seconds(600)},
                       [&](mcp::FeedbackOutcome result) { outcome = std::move(result); });
  send(answer(
      "see",
      {{{"name", "notes.txt"}, {"type", "image/png"}, {"data", base64_encode("not a picture")}}}));
  ASSERT_TRUE(run_until([&] { return !page.of_type("notification").empty(); }));
  const auto refusal = page.of_type("notification")[0];
  EXPECT_EQ(refusal["messageCode"], "feedbackLimits.imageUnreadable");
  EXPECT_EQ(refusal["params"], json({{"name", "notes.txt"}}));
  EXPECT_EQ(refusal["severity"], "error");
  EXPECT_EQ(hub.current()->value("status", ""), "waiting");
  EXPECT_TRUE(page.of_type("feedback_received").empty());
  EXPECT_FALSE(outcome);

  const auto dot = testing::png(testing::noise(4, 3));
  send(answer("second try",
              {{{"name", "dot.png"}, {"type", "image/png"}, {"data", base64_encode(dot)}}}));
  channel.reset();
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->kind, mcp::FeedbackOutcome::Kind::answered);
  EXPECT_EQ(outcome->text, "second try\n\n[Image 1 (dot.png: image/png, " +
                               std::to_string(dot.size()) + " B, 4x3) is sent as it was.]");
  ASSERT_EQ(outcome->images.size(), 1u);
  EXPECT_EQ(outcome->images[0].base64_data, base64_encode(dot));
  EXPECT_EQ(hub.current()->value("status", ""), "feedback_submitted");
}

// Text alone is taken at once, before the loop serves anything else the page
// sent after it; behind an answer still being fitted it keeps its turn.
TEST_F(PageChannelTest, TextIsTakenAtOnceUnlessAnAnswerBeforeItIsStillFitted) {
  std::optional<mcp::FeedbackOutcome> outcome;
  auto ask = [&] {
    outcome.reset();
    hub.request_feedback({(folder / "project").string(), "summary", std::chrono::seconds(600)},
                         [&](mcp::FeedbackOutcome result) { outcome = std::move(result); });
  };
  ask();
  send(answer("plain text"));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->text, "plain text");
  EXPECT_EQ(page.of_type("feedback_received").size(), 1u);

  ask();
  const auto dot = testing::png(testing::noise(4, 3));
  send(answer("with a picture",
              {{{"name", "dot.png"}, {"type", "image/png"}, {"data", base64_encode(dot)}}}));
  send(answer("text after it"));
  EXPECT_FALSE(outcome.has_value());
  ASSERT_TRUE(run_until([&] { return !page.of_type("notification").empty(); }));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->text.rfind("with a picture", 0), 0u);
  EXPECT_EQ(page.of_type("notification")[0]["messageCode"], "session.alreadyAnswered");
}

// A large answer is parsed on the worker, so the loop goes on serving the
// agent meanwhile; what the page sent after it keeps its turn.
TEST_F(PageChannelTest, ALargeMessageIsReadAsideAndWhatFollowsKeepsItsTurn) {
  std::optional<mcp::FeedbackOutcome> outcome;
  hub.request_feedback({(folder / "project").string(), "summary", std::chrono::seconds(600)},
                       [&](mcp::FeedbackOutcome result) { outcome = std::move(result); });
  const auto picture = testing::png(testing::noise(300, 300));
  ASSERT_GT(base64_encode(picture).size(), PageChannel::kReadAsideBytes);
  const auto before = page.sent.size();
  send(answer("large", {{{"name", "big.png"}, {"type", "image/png"},
                         {"data", base64_encode(picture)}}}));
  send({{"type", "heartbeat"}});
  // Neither is handled in the call that received it.
  EXPECT_EQ(page.sent.size(), before);
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->text.rfind("large", 0), 0u);
  ASSERT_EQ(outcome->images.size(), 1u);
  EXPECT_EQ(page.of_type("heartbeat_response").size(), 1u);

  // One that is not JSON is refused like a small one.
  send_text(std::string(PageChannel::kReadAsideBytes, '['));
  ASSERT_TRUE(run_until([&] { return !page.of_type("notification").empty(); }));
  EXPECT_EQ(page.of_type("notification")[0]["messageCode"], "error.invalidInput");
}

TEST_F(PageChannelTest, ALargeAnswerStillReachesItsSessionWhenThePageClosesMeanwhile) {
  std::optional<mcp::FeedbackOutcome> outcome;
  hub.request_feedback({(folder / "project").string(), "summary", std::chrono::seconds(600)},
                       [&](mcp::FeedbackOutcome result) { outcome = std::move(result); });
  const auto picture = testing::png(testing::noise(300, 300));
  send(answer("sent as the page closed",
              {{{"name", "big.png"}, {"type", "image/png"}, {"data", base64_encode(picture)}}}));
  channel.reset();
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  EXPECT_EQ(outcome->kind, mcp::FeedbackOutcome::Kind::answered);
  EXPECT_EQ(outcome->images.size(), 1u);
}

TEST_F(PageChannelTest, AnAnswerToASessionThatEndedWhileItWasFittedIsRefused) {
  const auto dot = testing::png(testing::noise(4, 3));
  send(answer("for the first session",
              {{{"name", "dot.png"}, {"type", "image/png"}, {"data", base64_encode(dot)}}}));
  hub.open_session((folder / "project").string(), "a newer session");
  ASSERT_TRUE(run_until([&] { return !page.of_type("notification").empty(); }));
  EXPECT_EQ(page.of_type("notification")[0]["messageCode"], "session.expired");
  EXPECT_EQ(hub.current()->value("status", ""), "waiting");
  EXPECT_TRUE(page.of_type("feedback_received").empty());
}

// What the user wrote joins the history with the answer that the session
// took, under that session; a refused answer leaves no trace of itself.
TEST_F(PageChannelTest, TheRecordOfAnAnswerIsKeptOnlyWhenTheSessionTakesIt) {
  const json note = {{"timestamp", 1767225600}, {"content", "ship it"}, {"type", "feedback"}};
  auto history_messages = [&](const std::string& id) {
    for (const auto& entry : history.sessions())
      if (entry["session_id"] == id) return entry.value("user_messages", json::array());
    return json(nullptr);
  };
  const std::string first = hub.current_id();

  // Named for a session that is not the one waiting: refused, nothing kept.
  auto stale = answer("for an older session");
  stale["session_id"] = "an-older-session";
  stale["user_message"] = note;
  send(stale);
  ASSERT_EQ(page.of_type("notification").size(), 1u);
  EXPECT_TRUE(hub.current()->value("user_messages", json::array()).empty());

  auto taken = answer("ship it");
  taken["session_id"] = first;
  taken["user_message"] = note;
  send(taken);
  ASSERT_EQ(page.of_type("feedback_received").size(), 1u);
  const auto received = page.of_type("feedback_received")[0];
  EXPECT_EQ(received["session_id"], first);
  EXPECT_EQ(received["user_message"], note);
  EXPECT_EQ(history_messages(first), json::array({note}));

  // The session has its answer: a second one is refused and adds nothing.
  auto again = taken;
  again["user_message"]["content"] = "and once more";
  send(again);
  EXPECT_EQ(page.of_type("notification").size(), 2u);
  EXPECT_EQ(history_messages(first), json::array({note}));

  // A record without a time is dropped; the answer itself still goes.
  hub.open_session((folder / "project").string(), "next");
  auto untimed = answer("no time");
  untimed["user_message"] = {{"content", "no time"}};
  send(untimed);
  EXPECT_EQ(page.of_type("feedback_received").size(), 2u);
  EXPECT_FALSE(page.of_type("feedback_received")[1].contains("user_message"));
  EXPECT_EQ(history_messages(hub.current_id()), json::array());
}

// A text cut inside an emoji arrives with a lone surrogate escape; the agent
// gets the text with U+FFFD in its place, as it would over MCP.
TEST_F(PageChannelTest, AnAnswerWithALoneSurrogateIsRepairedNotRefused) {
  struct Case {
    const char* frame;
    const char* text;
  } cases[] = {
      {R"({"type":"submit_feedback","feedback":"cut \ud83c","images":[]})", "cut \xEF\xBF\xBD"},
      {R"({"type":"submit_feedback","feedback":"\udf89 tail","images":[]})", "\xEF\xBF\xBD tail"},
      {R"({"type":"submit_feedback","feedback":"whole \ud83c\udf89","images":[]})",
       "whole \xF0\x9F\x8E\x89"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    std::optional<mcp::FeedbackOutcome> outcome;
    hub.request_feedback({(folder / "project").string(), "summary", std::chrono::seconds(600)},
                         [&](mcp::FeedbackOutcome result) { outcome = std::move(result); });
    page.sent.clear();
    channel->receive(c.frame);
    EXPECT_TRUE(page.of_type("notification").empty());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->text, c.text);
  }
}

}  // namespace
}  // namespace brenvar::server
