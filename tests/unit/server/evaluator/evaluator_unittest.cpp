// The evaluating agent from a page's side: fake evaluator scripts for each
// way a run ends, and the reading of what an evaluator writes.
#include <gtest/gtest.h>
#include <signal.h>

#include "evaluator/evaluator_protocol.hpp"
#include "support/service_fixture.hpp"
#include "web/page_channel.hpp"

namespace brenvar::server {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::PageFixture;
using testing::process_alive;

// Feeds raw output and an exit code straight to evaluator_reply, so no process or page takes part.
// The last row pairs a well-formed verdict with exit code 2 and still expects a failure: the exit
// code outweighs what was written.
TEST(EvaluatorReplyTest, ReadsTheVerdictOrSaysWhatWasWrong) {
  struct Row {
    const char* output;
    int exit_code;
    bool success;
    const char* error_part;  // for a failure
    const char* code;        // the page's text for it
    json params;
  } rows[] = {
      {R"({"is_valid": true, "evaluation": "ok", "content": "go on", "needs_user_decision": false})",
       0, true, "", "", json()},
      {"  {\"is_valid\": false, \"evaluation\": \"e\", \"content\": \"\"}\n", 0, true, "", "", json()},
      // Agent programs wrap their answer in prose or a code fence.
      {"Here it is:\n```json\n{\"is_valid\": true, \"evaluation\": \"e\", \"content\": \"c\"}\n```",
       0, true, "", "", json()},
      {"", 0, false, "wrote nothing", "agent.wroteNothing", json::object()},
      {"I think it is fine.", 0, false, "not a JSON object: I think it is fine.",
       "agent.notJsonObject", {{"output", "I think it is fine."}}},
      {"[1, 2]", 0, false, "not a JSON object", "agent.notJsonObject", {{"output", "[1, 2]"}}},
      {R"({"evaluation": "e", "content": "c"})", 0, false, "`is_valid` as true or false",
       "agent.fieldNotBoolean", {{"field", "is_valid"}}},
      {R"({"is_valid": "yes", "evaluation": "e", "content": "c"})", 0, false, "`is_valid`",
       "agent.fieldNotBoolean", {{"field", "is_valid"}}},
      {R"({"is_valid": true, "evaluation": "e", "content": 3})", 0, false, "`content` as a text",
       "agent.fieldNotText", {{"field", "content"}}},
      {R"({"is_valid": true, "evaluation": "e", "content": "c", "needs_user_decision": 1})", 0,
       false, "`needs_user_decision`", "agent.fieldNotBoolean", {{"field", "needs_user_decision"}}},
      {R"({"is_valid": true, "evaluation": "e", "content": "c"})", 2, false,
       "exited with code 2 after writing: {", "agent.exitedWithCode", {{"code", 2}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.output);
    auto reply = evaluator_reply(row.output, row.exit_code);
    EXPECT_EQ(reply["type"], "agent_reply");
    EXPECT_EQ(reply["success"], row.success);
    // Searching for the empty error_part of a successful row finds it at position 0, so those rows
    // pass here whatever the error text is.
    EXPECT_NE(reply["error"].get<std::string>().find(row.error_part), std::string::npos)
        << reply["error"];
    // The code and params placeholders in the successful rows are not compared with anything.
    if (!row.success) {
      EXPECT_EQ(reply["messageCode"], row.code);
      EXPECT_EQ(reply["params"], row.params);
    }
    // These three must be strings on both paths, even when the evaluator wrote nothing that could
    // fill them.
    for (const char* text : {"content", "evaluation", "error"}) EXPECT_TRUE(reply[text].is_string());
  }
  // Row 1 leaves needs_user_decision out, and a missing one counts as false. A missing is_valid,
  // by contrast, fails the whole reply.
  EXPECT_EQ(evaluator_reply(rows[1].output, 0)["needs_user_decision"], false);
}

// The summary holds a real line break and quotes. Finding the first newline at the last position
// shows that the break was escaped, so a reader taking one line gets the whole input.
TEST(EvaluatorReplyTest, TheInputIsOneJsonLineWithTheSession) {
  auto input = evaluator_input("/work/项目", "# Done\n\"quoted\"");
  ASSERT_EQ(input.back(), '\n');
  EXPECT_EQ(input.find('\n'), input.size() - 1);
  auto parsed = json::parse(input);
  EXPECT_EQ(parsed["project_directory"], "/work/项目");
  EXPECT_EQ(parsed["summary"], "# Done\n\"quoted\"");
  EXPECT_TRUE(parsed["task"].is_string());
}

class EvaluatorTest : public ::testing::Test, protected PageFixture {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // as the server does: an evaluator may not read its input
    open_session("# Done\nAll tests pass.");
  }
  // A page on a service whose evaluator is `script`, written into the project.
  void open_with(const std::string& script, std::chrono::seconds limit = std::chrono::seconds(30)) {
    folder.write("project/evaluate.sh", script);
    context.evaluator = {"sh ./evaluate.sh", limit};
    connect_page();
    // Drops whatever connecting sent, so a test can index page.sent from 0 and a loop does not see
    // the answers of its previous row.
    page.sent.clear();
  }
  void send(const std::string& type) { channel->receive(json{{"type", type}}.dump()); }
  // Gives the newest message of that type, or null JSON if there is none, so comparing a field of
  // a message that never came fails the expectation.
  json last(const std::string& type) {
    auto found = page.of_type(type);
    return found.empty() ? json() : found.back();
  }
  // Either message ends a run as the page sees it. A cancel is not counted here, because
  // agent_cancelled is a type of its own.
  bool answered() {
    return !page.of_type("agent_reply").empty() || !page.of_type("agent_timeout").empty();
  }
};

TEST_F(EvaluatorTest, EachVerdictReachesThePageAfterTheEvaluatingNotice) {
  struct Row {
    const char* answer;
    bool is_valid;
    const char* content;
    bool needs_user_decision;
  } rows[] = {
      {R"({"is_valid": true, "evaluation": "Complete.", "content": "Go on.", "needs_user_decision": false})",
       true, "Go on.", false},
      {R"({"is_valid": false, "evaluation": "Docs missing.", "content": "Update the README.", "needs_user_decision": false})",
       false, "Update the README.", false},
      {R"({"is_valid": true, "evaluation": "Two ways.", "content": "Choose A or B.", "needs_user_decision": true})",
       true, "Choose A or B.", true},
  };
  for (const auto& row : rows) {
    // Exit 9 means the session text was missing from the input, exit 8 that the working folder is
    // not the project; either would turn the reply into a failure. The noise on stderr must stay
    // out of the parsed output, and the quoted 'EOF' keeps the shell from expanding the answer.
    SCOPED_TRACE(row.answer);
    // The script proves it runs in the project with the session on its input.
    open_with(std::string("input=$(cat); case \"$input\" in *'All tests pass.'*) ;; *) exit 9;; "
                          "esac; test -f evaluate.sh || exit 8; echo noise >&2; cat <<'EOF'\n") +
              row.answer + "\nEOF\n");
    send("request_agent_evaluate");
    // Checked before the loop runs, so the notice has to be sent while the request is still being
    // received.
    ASSERT_EQ(page.sent.at(0)["type"], "agent_evaluating");
    ASSERT_TRUE(run_until([&] { return answered(); }));
    auto reply = last("agent_reply");
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["is_valid"], row.is_valid);
    EXPECT_EQ(reply["content"], row.content);
    EXPECT_EQ(reply["needs_user_decision"], row.needs_user_decision);
  }
}

// The script drains its input and exits with 0, which leaves the text itself as the only cause of
// failure. The whole error is compared, so the newline that echo adds must not show up in the
// quoted output.
TEST_F(EvaluatorTest, MalformedOutputIsAFailedReplyThatSaysWhy) {
  open_with("cat >/dev/null; echo 'Looks fine to me'");
  send("request_agent_evaluate");
  ASSERT_TRUE(run_until([&] { return answered(); }));
  auto reply = last("agent_reply");
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["error"], "the evaluator's output is not a JSON object: Looks fine to me");
}

// The evaluator starts a child of its own; the time limit and a cancel end
// both, and the page hears exactly one answer.
TEST_F(EvaluatorTest, ARunPastItsLimitOrCancelledLeavesNoProcess) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "past the limit");
    // The shell stays in wait while sleep runs as its child, so ending only the shell would leave
    // the sleep behind for up to a minute.
    open_with("sleep 60 & echo $! > child.pid; wait", std::chrono::seconds(1));
    send("request_agent_evaluate");
    // The redirection creates child.pid before echo fills it, so the size is checked too; stoi
    // would throw on an empty text.
    ASSERT_TRUE(run_until([&] { return fs::exists(folder / "project/child.pid") &&
                                       fs::file_size(folder / "project/child.pid") > 0; }));
    pid_t child = std::stoi(testing::TestFolder::read(folder / "project/child.pid"));
    // Without this, a child that had died by itself would pass the check further down.
    ASSERT_TRUE(process_alive(child));
    if (cancel) {
      send("cancel_agent_evaluate");
      // The cancel is answered within send, with no turn of the loop in between.
      EXPECT_EQ(page.sent.back()["type"], "agent_cancelled");
    } else {
      ASSERT_TRUE(run_until([&] { return answered(); }));
      EXPECT_NE(last("agent_timeout")["message"].get<std::string>().find("within 1 seconds"),
                std::string::npos);
    }
    EXPECT_TRUE(run_until([&] { return !process_alive(child); }, std::chrono::seconds(5)));
    // The condition never holds, so the loop keeps turning for the full 1.5 seconds. That is
    // longer than the 1 second limit, so a late timeout after a cancel, or a second answer, would
    // have arrived by now.
    run_until([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_TRUE(page.of_type("agent_reply").empty());
    EXPECT_EQ(page.of_type("agent_timeout").size(), cancel ? 0u : 1u);
    // Otherwise the second round could find this file at once and read the pid of the child that
    // is already dead.
    fs::remove(folder / "project/child.pid");
  }
}

TEST_F(EvaluatorTest, SaysHowToSetItUpAndThatAskingAgainChangesNothing) {
  // Built here instead of through open_with, so no evaluator command has been set in the context.
  channel.emplace(context, page);
  channel->open("");
  send("check_agent_status");
  auto status = last("agent_status");
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["retry"], false);
  EXPECT_NE(status["reason"].get<std::string>().find("--evaluator COMMAND"), std::string::npos);
  send("request_agent_evaluate");
  EXPECT_EQ(last("agent_setup_required")["retry"], false);

  // An output of {} would be refused as a verdict for lacking is_valid, yet the status is
  // available: it does not depend on what the evaluator would write.
  open_with("echo '{}'");
  send("check_agent_status");
  EXPECT_EQ(last("agent_status")["available"], true);
}

// With the session ended, the request is refused within send: the failed reply is there without
// running the loop, and no evaluating notice comes before it.
TEST_F(EvaluatorTest, NothingToEvaluateWithoutAWaitingSession) {
  open_with("echo never > ran");
  ASSERT_FALSE(hub.end_task());
  send("request_agent_evaluate");
  auto reply = last("agent_reply");
  EXPECT_EQ(reply["success"], false);
  EXPECT_NE(reply["error"].get<std::string>().find("no session is waiting"), std::string::npos);
  EXPECT_TRUE(page.of_type("agent_evaluating").empty());
}

}  // namespace
}  // namespace brenvar::server
