/*
 * Drives an McpServer with JSON-RPC lines and checks what it writes back, with a fake broker
 * standing in for the user and a clock moved by hand. A request goes in through exchange(), which
 * returns the output so far; an accepted tool call writes nothing yet but leaves a callback with
 * the broker. The test later runs that callback through answer() and picks up the reply with
 * take(). Broker indexes therefore follow the order in which tool calls were accepted, and a test
 * that sends batches must first initialize with a version that allows them.
 */
#include "mcp_server.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "feedback_tool.hpp"
#include "json_rpc.hpp"

namespace brenvar::mcp {
namespace {

using nlohmann::json;
using Kind = FeedbackOutcome::Kind;

// Keeps requests and their callbacks in parallel vectors, so a test decides when and how each call
// is answered. Nothing is removed: index i stays request i for the whole test, and a callback can
// be run again after its call has ended.
class FakeBroker : public FeedbackBroker {
 public:
  // Tickets are the request's position plus one.
  FeedbackTicket request_feedback(FeedbackRequest request,
                                  std::function<void(FeedbackOutcome)> done) override {
    requests.push_back(std::move(request));
    // The callback is stored and not run, so the server gets its ticket back before any answer
    // exists.
    pending.push_back(std::move(done));
    return pending.size();
  }
  void cancel_feedback(FeedbackTicket ticket) override {
    cancelled.push_back(ticket);
    // Ticket 2 leads back to index 1. The callback runs inside cancel_feedback, so the server
    // receives the cancelled outcome while it is still handling the cancellation.
    answer(ticket - 1, {Kind::cancelled, "", {}});  // as the hub does
  }
  // at() throws on an index without a request, so a test that answers a call the server refused
  // fails instead of reading past the end.
  void answer(std::size_t index, FeedbackOutcome outcome) { pending.at(index)(outcome); }

  std::vector<FeedbackRequest> requests;
  std::vector<std::function<void(FeedbackOutcome)>> pending;
  std::vector<FeedbackTicket> cancelled;
};

class McpServerTest : public testing::Test {
 protected:
  McpServerTest()
      : server_(std::make_unique<McpServer>(
            broker_, ServerIdentity{"test", "9.9"},
            [this](json_rpc::LinePieces pieces) {
              // The line is parsed from a repaired copy because the JSON parser rejects a lone
              // surrogate escape. The unrepaired text goes to lines_, and the move has to come
              // last since the parse still reads it.
              std::string line = json_rpc::joined(pieces);
              sent_.push_back(json::parse(json_rpc::replace_lone_surrogates(line)));
              lines_.push_back(std::move(line));
            },
            [this] { return now_; })) {}

  // Sends one line and returns everything written since the last call.
  std::vector<json> exchange(const json& message) { return exchange_line(message.dump()); }
  std::vector<json> exchange_line(std::string_view line) {
    server_->handle_line(line);
    return take();
  }
  // Leaves sent_ empty, so a message is returned once and a later emptiness check sees new output
  // alone. lines_ is not cleared and keeps growing through the test.
  std::vector<json> take() { return std::exchange(sent_, {}); }

  // The id is a json value so that tests can send numbers and strings. It must differ from the ids
  // of calls still waiting, or the server answers with an error instead of asking the broker.
  static json call(json id, json arguments) {
    return {{"jsonrpc", "2.0"},
            {"id", std::move(id)},
            {"method", "tools/call"},
            {"params", {{"name", "interactive_feedback"}, {"arguments", std::move(arguments)}}}};
  }
  // Drops the reply and serves just to set the protocol version. It may be called again on the
  // same server to switch to another version.
  void initialize(const char* version) {
    exchange({{"jsonrpc", "2.0"},
              {"id", "init"},
              {"method", "initialize"},
              {"params", {{"protocolVersion", version}, {"capabilities", json::object()}}}});
  }
  // Valid arguments without a timeout, so a call made with them waits for the default of 600
  // seconds.
  static json summary_args() {
    return {{"project_directory", "/home/u/proj"}, {"summary", "# Done\nAll tests pass."}};
  }

  FakeBroker broker_;
  std::vector<json> sent_;
  std::vector<std::string> lines_;  // as written
  // Moves only when a test adds to it, which makes the elapsed seconds in progress reports exact.
  std::chrono::steady_clock::time_point now_{};
  // Declared last, so it is built after and destroyed before the broker, the output vectors and
  // the clock value that it reaches by reference or through its lambdas.
  std::unique_ptr<McpServer> server_;
};

// A version the server knows is echoed back; any other string, older, newer or empty, is answered
// with 2025-06-18 and not with an error. The cases share one server, so repeated initialize
// requests are accepted too.
TEST_F(McpServerTest, InitializeNegotiatesTheProtocolVersion) {
  struct Case {
    json requested;
    const char* answered;
  };
  const Case cases[] = {
      {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
      {"2099-01-01", "2025-06-18"},  // newer than ours: we offer our latest
      {"2024-10-07", "2025-06-18"}, {"", "2025-06-18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested.dump());
    const auto out = exchange({{"jsonrpc", "2.0"},
                               {"id", 1},
                               {"method", "initialize"},
                               {"params",
                                {{"protocolVersion", c.requested},
                                 {"capabilities", json::object()},
                                 {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["id"], 1);
    const json& result = out[0]["result"];
    EXPECT_EQ(result["protocolVersion"], c.answered);
    EXPECT_TRUE(result["capabilities"].contains("tools"));
    EXPECT_EQ(result["serverInfo"], json({{"name", "test"}, {"version", "9.9"}}));
  }
}

TEST_F(McpServerTest, InitializeWithoutAVersionIsInvalidParams) {
  // A missing version and one of the wrong type fail alike: the number 20250618 is not converted
  // to a string.
  for (const json& params : {json::object(), json({{"protocolVersion", 20250618}})}) {
    SCOPED_TRACE(params.dump());
    const auto out =
        exchange({{"jsonrpc", "2.0"}, {"id", 4}, {"method", "initialize"}, {"params", params}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["error"]["code"], -32602);
  }
}

TEST_F(McpServerTest, ToolsListDescribesTheFeedbackToolAndItsArguments) {
  const auto out = exchange_line(R"({"jsonrpc":"2.0","id":"l","method":"tools/list"})");
  ASSERT_EQ(out.size(), 1u);
  const json& tools = out[0]["result"]["tools"];
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0]["name"], "interactive_feedback");
  const json& schema = tools[0]["inputSchema"];
  EXPECT_EQ(schema["type"], "object");
  // Two plain strings in braces become a JSON array here, since neither of them is a key-value
  // pair. Array comparison also fixes the order of the names.
  EXPECT_EQ(schema["required"], json({"project_directory", "summary"}));
  for (const char* key : {"project_directory", "summary", "timeout"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(schema["properties"][key]["description"].get<std::string>().empty());
  }
  EXPECT_EQ(schema["properties"]["timeout"]["type"], "integer");
  // TimeoutArgument expects the same 600 for a call that sends no timeout; the advertised default
  // and the applied one have to change together.
  EXPECT_EQ(schema["properties"]["timeout"]["default"], 600);
}

TEST_F(McpServerTest, ProtocolErrorsAreAnsweredAndServingGoesOn) {
  struct Case {
    std::string line;
    int code;
  };
  // JSON-RPC codes: -32700 for text that is not JSON, -32601 for an unknown method, -32602 for bad
  // params, -32600 for an invalid request. Array params are refused even for ping, and an id of
  // true makes the message invalid; it is not treated as a notification.
  const Case cases[] = {
      {"{oops", -32700},
      {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", -32601},
      {R"({"jsonrpc":"2.0","id":2,"method":"ping","params":[1]})", -32602},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":["interactive_feedback"]})",
       -32602},
      {R"({"jsonrpc":"2.0","method":"ping","id":true})", -32600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto out = exchange_line(c.line);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["error"]["code"], c.code);
    // The next request is still served.
    const auto pong = exchange_line(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    ASSERT_EQ(pong.size(), 1u);
    EXPECT_EQ(pong[0], json({{"jsonrpc", "2.0"}, {"id", "p"}, {"result", json::object()}}));
  }
}

TEST_F(McpServerTest, NotificationsAndResponsesGetNoAnswer) {
  // Without an id a message is a notification, so even ping and an unknown method stay silent. So
  // do a cancellation for id 99, which no call has, a response nobody asked for, and an empty
  // line, which is not reported as a parse error.
  for (const char* line : {
           R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
           R"({"jsonrpc":"2.0","method":"notifications/unknown","params":{}})",
           R"({"jsonrpc":"2.0","method":"ping"})",
           R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})",
           R"({"jsonrpc":"2.0","id":5,"result":{}})",
           "",
       }) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(exchange_line(line).empty());
  }
}

// Where the error appears depends on what is wrong. A missing, unknown or non-string tool name is
// a protocol error; once the name is right, faulty arguments give a normal result with isError
// set, which the agent receives as tool output.
TEST_F(McpServerTest, ToolCallWithBadArgumentsIsAToolErrorOrInvalidParams) {
  struct Case {
    json params;
    bool tool_error;  // else a JSON-RPC -32602
  };
  const json tool = "interactive_feedback";
  // The name decides first: {"name": 12} without arguments is -32602, while the right name without
  // arguments is a tool error. An empty string for either required argument is refused just like a
  // missing one.
  const Case cases[] = {
      {{{"name", "no_such_tool"}, {"arguments", summary_args()}}, false},
      {{{"arguments", summary_args()}}, false},
      {{{"name", 12}}, false},
      {{{"name", tool}, {"arguments", "x"}}, true},
      {{{"name", tool}}, true},
      {{{"name", tool}, {"arguments", {{"summary", "s"}}}}, true},
      {{{"name", tool}, {"arguments", {{"project_directory", "/p"}}}}, true},
      {{{"name", tool}, {"arguments", {{"project_directory", "/p"}, {"summary", ""}}}}, true},
      {{{"name", tool}, {"arguments", {{"project_directory", ""}, {"summary", "s"}}}}, true},
      {{{"name", tool}, {"arguments", {{"project_directory", 3}, {"summary", "s"}}}}, true},
      {{{"name", tool}, {"arguments", {{"project_directory", "/p"}, {"summary", json::array()}}}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const auto out =
        exchange({{"jsonrpc", "2.0"}, {"id", 8}, {"method", "tools/call"}, {"params", c.params}});
    ASSERT_EQ(out.size(), 1u);
    if (c.tool_error) {
      EXPECT_EQ(out[0]["result"]["isError"], true);
      EXPECT_EQ(out[0]["result"]["content"][0]["type"], "text");
    } else {
      EXPECT_EQ(out[0]["error"]["code"], -32602);
    }
  }
  // A refused call must not get as far as the broker, or the user would be asked about a call that
  // already has its answer.
  EXPECT_TRUE(broker_.requests.empty());
}

TEST_F(McpServerTest, TimeoutArgument) {
  struct Case {
    json timeout;
    long long seconds;  // 0: refused
  };
  const Case cases[] = {
      {nullptr, 600}, {1, 1},   {86400, 86400}, {120.0, 120}, {0, 0},    {-5, 0},
      {86401, 0},     {1.5, 0}, {"600", 0},     {1e300, 0},   {true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout.dump());
    json args = summary_args();
    // null marks the row that leaves the argument out; a null timeout is not sent.
    if (!c.timeout.is_null()) args["timeout"] = c.timeout;
    // The dumped timeout doubles as the call's id. Accepted calls in this loop are never answered
    // and stay pending, so a fixed id would be refused as a duplicate from the second accepted row
    // on.
    const auto out = exchange(call(c.timeout.dump(), args));
    if (c.seconds == 0) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0]["result"]["isError"], true);
      // The message has to name the argument, so that the agent can tell which one to correct.
      EXPECT_NE(out[0]["result"]["content"][0]["text"].get<std::string>().find("timeout"),
                std::string::npos);
    } else {
      EXPECT_TRUE(out.empty());
      // Guards back(), which is undefined on an empty vector.
      ASSERT_FALSE(broker_.requests.empty());
      EXPECT_EQ(broker_.requests.back().timeout.count(), c.seconds);
    }
  }
}

// Follows one call from request to reply: the arguments reach the broker unchanged, and the answer
// becomes a text block followed by the images in their given order, with the base64 data passed
// through as it is.
TEST_F(McpServerTest, AnsweredCallReturnsTextAndImages) {
  EXPECT_TRUE(exchange(call("c1", summary_args())).empty());
  ASSERT_EQ(broker_.requests.size(), 1u);
  EXPECT_EQ(broker_.requests[0].project_directory, "/home/u/proj");
  EXPECT_EQ(broker_.requests[0].summary, "# Done\nAll tests pass.");

  broker_.answer(0, {Kind::answered,
                     "看起來不錯，請繼續",
                     {{"image/png", "iVBORw0KGgo="}, {"image/jpeg", "/9j/4AAQ"}}});
  const auto out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["id"], "c1");
  EXPECT_EQ(out[0]["result"], json::parse(R"({"isError":false,"content":[
              {"type":"text","text":"看起來不錯，請繼續"},
              {"type":"image","data":"iVBORw0KGgo=","mimeType":"image/png"},
              {"type":"image","data":"/9j/4AAQ","mimeType":"image/jpeg"}]})"));
  // An answered call must also leave the server's list of waiting calls; otherwise its id would
  // stay taken.
  EXPECT_EQ(server_->pending_calls(), 0u);
}

TEST_F(McpServerTest, EveryOutcomeGivesOneAnswer) {
  struct Case {
    FeedbackOutcome outcome;
    // The JSON type selects the check: an array must equal the whole content, a string need only
    // occur in the one text block.
    json content;  // expected content, or a word the single text must contain
    bool is_error = false;
  };
  // Only stopped and window_failed set isError; a timeout, a replacement, an ended task and a
  // closed window are ordinary results. An answer with neither text nor images still gives one
  // empty text block, so the content is never an empty array.
  const Case cases[] = {
      {{Kind::answered, "ok", {}}, json::array({{{"type", "text"}, {"text", "ok"}}})},
      // Images alone: no empty text block in front of them.
      {{Kind::answered, "", {{"image/png", "AAAA"}}},
       json::array({{{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}}})},
      {{Kind::answered, "", {}}, json::array({{{"type", "text"}, {"text", ""}}})},
      {{Kind::task_ended, "", {}}, "ended the task"},
      {{Kind::timed_out, "", {}}, "No answer came from the user within 30 seconds"},
      {{Kind::replaced, "", {}}, "replaced by a newer"},
      // Shutting down is no answer from the user, and must not read as one.
      {{Kind::stopped, "", {}}, "service stopped before the user answered", true},
      // The window never showed the request: the agent reads why and what to do.
      {{Kind::window_failed, "no graphical display: set DISPLAY or WAYLAND_DISPLAY", {}},
       "no graphical display: set DISPLAY or WAYLAND_DISPLAY", true},
      {{Kind::window_closed, "", {}}, "closed the feedback window without answering"},
  };
  int id = 100;
  for (const Case& c : cases) {
    // Several rows share the kind answered, so this number alone does not identify a failing row.
    SCOPED_TRACE(static_cast<int>(c.outcome.kind));
    json args = summary_args();
    // The timed_out row expects "within 30 seconds", a number the server takes from this call's
    // own timeout. Change both together.
    args["timeout"] = 30;
    exchange(call(++id, args));
    // Requests of earlier rows stay in the vector, so the one just made is the last.
    broker_.answer(broker_.pending.size() - 1, c.outcome);
    const auto out = take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["id"], id);
    EXPECT_EQ(out[0]["result"]["isError"], c.is_error);
    if (c.content.is_array()) {
      EXPECT_EQ(out[0]["result"]["content"], c.content);
    } else {
      ASSERT_EQ(out[0]["result"]["content"].size(), 1u);
      const std::string text = out[0]["result"]["content"][0]["text"];
      EXPECT_NE(text.find(c.content.get<std::string>()), std::string::npos) << text;
    }
  }
}

// Neither ping nor tools/list makes a broker request, so call 1 is index 0 and call 4 is index 1.
TEST_F(McpServerTest, PendingCallDoesNotBlockOtherRequests) {
  exchange(call(1, summary_args()));
  EXPECT_EQ(exchange_line(R"({"jsonrpc":"2.0","id":2,"method":"ping"})").at(0)["id"], 2);
  EXPECT_EQ(exchange_line(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})").at(0)["id"], 3);

  // A second call while the first waits: the broker replaces the first, and
  // each call gets its own answer under its own id.
  exchange(call(4, summary_args()));
  // The fake does not replace a waiting request by itself; the test plays that part by sending the
  // replaced outcome first.
  broker_.answer(0, {Kind::replaced, "", {}});
  broker_.answer(1, {Kind::answered, "second", {}});
  const auto out = take();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["id"], 1);
  EXPECT_EQ(out[1]["id"], 4);
  EXPECT_EQ(out[1]["result"]["content"][0]["text"], "second");
}

// A call answered long after it came still carries its id as sent.
TEST_F(McpServerTest, AToolCallIdWithALoneSurrogateComesBackAsSent) {
  const std::string line =
      R"({"jsonrpc":"2.0","id":"c\ud83c","method":"tools/call","params":{"name":)"
      R"("interactive_feedback","arguments":{"project_directory":"/p","summary":"cut \ud83c"}}})";
  EXPECT_TRUE(exchange_line(line).empty());
  EXPECT_EQ(broker_.requests.at(0).summary, "cut \xEF\xBF\xBD");  // values are repaired
  broker_.answer(0, {Kind::answered, "ok", {}});
  // Checks lines_ and not sent_, where the fixture has already replaced the surrogate. The count
  // is 1 because the waiting call wrote nothing.
  ASSERT_EQ(lines_.size(), 1u);
  // rfind with position 0 matches only at the start, so this is a prefix test. It also pins the
  // key order, with id written first.
  EXPECT_EQ(lines_[0].rfind(R"({"id":"c\ud83c","jsonrpc":"2.0","result":)", 0), 0u) << lines_[0];
}

// An id must be unique among waiting calls, since a cancellation finds its call by id. The second
// call 7 gets an error, and the broker still holds just the first request.
TEST_F(McpServerTest, ReusedIdOfAPendingCallIsRefused) {
  exchange(call(7, summary_args()));
  const auto out = exchange(call(7, summary_args()));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["error"]["code"], -32600);
  EXPECT_EQ(broker_.requests.size(), 1u);
  // The string "7" is another id than the number 7.
  EXPECT_TRUE(exchange(call("7", summary_args())).empty());
  EXPECT_EQ(broker_.requests.size(), 2u);
}

TEST_F(McpServerTest, CancelledCallEndsItsSessionAndIsNotAnswered) {
  // Calls 4 and 5 get tickets 1 and 2, in the order they are made.
  exchange(call(4, summary_args()));
  exchange(call(5, summary_args()));
  // Cancelling an id that waits for nothing (or is the text "5") withdraws nothing.
  for (const char* id : {"99", "\"5\""}) {
    exchange_line(
        std::string(
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)") +
        id + "}}");
  }
  EXPECT_TRUE(broker_.cancelled.empty());

  EXPECT_TRUE(
      exchange_line(
          R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5,"reason":"timeout"}})")
          .empty());
  // Ticket 2 belongs to call 5; call 4 with ticket 1 is left alone.
  EXPECT_EQ(broker_.cancelled, std::vector<FeedbackTicket>{2});
  // The fake has already run this callback with the cancelled outcome, so this is a second run for
  // a finished call, and it must write nothing.
  broker_.answer(1, {Kind::answered, "late", {}});
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(server_->pending_calls(), 1u);  // call 4 still waits
}

TEST_F(McpServerTest, WaitingCallsWithAProgressTokenReportProgress) {
  json with_token = call(1, summary_args());
  // The token sits in params._meta, beside the tool's arguments and not among them. It is what
  // turns progress on for a call.
  with_token["params"]["_meta"] = json::object({{"progressToken", "tok"}});
  exchange(with_token);
  exchange(call(2, summary_args()));  // asked for no progress

  // No timer is involved: a report needs both the moved clock and an explicit report_progress().
  // Progress is the seconds since the call came in, here 15, and the total is its timeout, here
  // the default 600.
  now_ += std::chrono::seconds(15);
  server_->report_progress();
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["method"], "notifications/progress");
  EXPECT_FALSE(out[0].contains("id"));
  EXPECT_EQ(out[0]["params"]["progressToken"], "tok");
  EXPECT_EQ(out[0]["params"]["progress"], 15);
  EXPECT_EQ(out[0]["params"]["total"], 600);

  // Progress only ever grows: no second report for the same second.
  server_->report_progress();
  EXPECT_TRUE(take().empty());
  now_ += std::chrono::seconds(15);
  server_->report_progress();
  EXPECT_EQ(take().at(0)["params"]["progress"], 30);

  // Once answered, the call reports nothing more.
  broker_.answer(0, {Kind::answered, "ok", {}});
  // Drops the answer itself, so that the last check sees progress messages alone. Call 2 is still
  // waiting then, but stays silent for want of a token.
  take();
  now_ += std::chrono::seconds(15);
  server_->report_progress();
  EXPECT_TRUE(take().empty());
}

// Protocol 2025-03-26 has batches; 2024-11-05 never had them and 2025-06-18
// took them out, so there (and before initialize) one error answers the array.
TEST_F(McpServerTest, BatchesAreServedOnlyUnderTheVersionThatHasThem) {
  const char* batch = R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])";
  // The empty version stands for a server not yet initialized and must come first: the rows share
  // one server, and each initialize replaces the version set before.
  for (const char* version : {"", "2024-11-05", "2025-06-18", "2025-03-26"}) {
    SCOPED_TRACE(version);
    if (*version) initialize(version);
    const auto out = exchange_line(batch);
    ASSERT_EQ(out.size(), 1u);
    if (std::string(version) == "2025-03-26") {
      EXPECT_EQ(out[0], json::parse(R"([{"jsonrpc":"2.0","id":1,"result":{}}])"));
    } else {
      // The array is refused as a whole, with one error object and a null id; the ping inside is
      // not run.
      EXPECT_EQ(out[0]["error"]["code"], -32600);
      EXPECT_TRUE(out[0]["id"].is_null());
    }
  }
}

TEST_F(McpServerTest, ABatchIsAnsweredWithOneArrayOfItsAnswers) {
  initialize("2025-03-26");
  struct Case {
    const char* batch;
    json answers;  // [id, error code or 0] of each answer in the array; null: no line at all
  };
  // A row whose ids are all strings would turn into a JSON object here, because nlohmann reads a
  // list of string-first pairs as keys and values; keep a number or null among the ids. The last
  // row shows that initialize is refused inside a batch, with an error for that element.
  const Case cases[] = {
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},
           {"jsonrpc":"2.0","method":"notifications/initialized"},
           {"jsonrpc":"2.0","id":"b","method":"tools/list"}])",
       {{1, 0}, {"b", 0}}},
      {R"([{"jsonrpc":"2.0","method":"notifications/initialized"},
           {"jsonrpc":"2.0","id":9,"result":{}}])",
       nullptr},
      // Each element that is no request gets its own error in the array.
      {R"([1, {"jsonrpc":"2.0","id":3,"method":"nope"}])", {{nullptr, -32600}, {3, -32601}}},
      {R"([{"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":"2025-03-26"}}])",
       {{4, -32600}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batch);
    std::string line = c.batch;
    // The raw strings are wrapped for reading, but handle_line stands for one line of input, so
    // the breaks are taken out.
    std::erase(line, '\n');
    const auto out = exchange_line(line);
    // A batch of notifications and responses yields no output at all, not an empty array.
    if (c.answers.is_null()) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].is_array());
    json seen = json::array();
    for (const json& answer : out[0])
      seen.push_back(
          {answer["id"], answer.contains("error") ? answer["error"]["code"].get<int>() : 0});
    EXPECT_EQ(seen, c.answers);
  }
  // An empty array is no batch: one error, not an array.
  const auto empty = exchange_line("[]");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0]["error"]["code"], -32600);
}

TEST_F(McpServerTest, ABatchWithAToolCallIsAnsweredOnceTheCallIs) {
  initialize("2025-03-26");
  // The batch goes out as one array, so it is held until its last open call has ended.
  const json waiting =
      json::array({call(5, summary_args()), {{"jsonrpc", "2.0"}, {"id", 6}, {"method", "ping"}}});
  EXPECT_TRUE(exchange(waiting).empty());  // the ping's answer waits for the call's
  broker_.answer(0, {Kind::answered, "ok", {}});
  auto out = take();
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].size(), 2u);
  // Answers stand in the order they were completed, not the order asked: ping 6 was ready at once,
  // call 5 later. Clients match them by id.
  EXPECT_EQ(out[0][0]["id"], 6);
  EXPECT_EQ(out[0][1]["id"], 5);
  EXPECT_EQ(out[0][1]["result"]["content"][0]["text"], "ok");

  // A cancelled call has no answer: the batch goes out without it.
  exchange(
      json::array({call(7, summary_args()), {{"jsonrpc", "2.0"}, {"id", 8}, {"method", "ping"}}}));
  // Cancelling call 7 ends the batch's last open call, so the held ping answer is written while
  // this notification is handled, as an array of one.
  out = exchange_line(
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})");
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].size(), 1u);
  EXPECT_EQ(out[0][0]["id"], 8);
}

TEST_F(McpServerTest, AnswerAfterTheServerIsGoneIsDropped) {
  exchange(call(6, summary_args()));
  // The broker still holds the done callback, so the callback itself has to notice that its server
  // no longer exists.
  server_.reset();
  broker_.answer(0, {Kind::answered, "late", {}});  // must not touch freed memory
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
}  // namespace brenvar::mcp
