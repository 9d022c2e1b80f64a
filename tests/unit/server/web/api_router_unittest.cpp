/*
 * Sends requests straight to handle_request(), without a socket, and checks the status, the
 * headers and what the service stored. The fixture supplies the folder, storage, session hub and
 * context, and SetUp() adds the page, static files and translations that the routes serve. Tests
 * often change state through the hub or a POST and read it back through a GET, so the order of
 * calls within a test matters. Other tests cover refusals by host, origin, content type and
 * nesting depth, failing storage, and the wait for a page that was just served.
 */
#include "parsing/bounded_json.hpp"
#include "web/api_router.hpp"

#include <gtest/gtest.h>

#include "support/service_fixture.hpp"

namespace brenvar::server {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::ServiceFixture;

class ApiRouterTest : public ::testing::Test, protected ServiceFixture {
 protected:
  void SetUp() override {
    // The placeholder sits in an inline script so that one page can show both the filled-in
    // session id and the script hash in the policy.
    folder.write("web/page/index.html",
                 "<html><script>window.id='__BRENVAR_SESSION_ID__';</script></html>");
    folder.write("web/static/js/app.js", "console.log(1);");
    folder.write("web/static/css/styles.css", "body{}");
    folder.write("web/locales/en.json", R"({"app": {"title": "MCP Brenvar"}})");
    folder.write("web/locales/zh-TW.json", R"({"app": {"title": "MCP Brenvar"}})");
    // Cut off on purpose: the translations route must drop this file and still serve the other
    // two.
    folder.write("web/locales/broken.json", "{");
  }

  HttpResponse get(const std::string& target, HeaderList extra = {}) {
    // The Host header is needed for a request to get past the host check. Headers in extra are
    // added after it and do not replace it.
    HttpRequest request{"GET", target, {{"Host", "127.0.0.1:8765"}}, ""};
    for (auto& header : extra) request.headers.push_back(header);
    return handle_request(context, request);
  }
  // The default headers are those of a page served by this service. A caller's list replaces them
  // as a whole, which is how a row can leave out Host or Content-Type.
  HttpResponse post(const std::string& target, const std::string& body,
                    HeaderList headers = {{"Host", "127.0.0.1:8765"},
                                          {"Origin", "http://127.0.0.1:8765"},
                                          {"Content-Type", "application/json"}}) {
    return handle_request(context, {"POST", target, std::move(headers), body});
  }
  // Returns the first header whose name matches exactly, including case. A missing header and an
  // empty one both give "", so expecting "" covers either.
  static std::string header(const HttpResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers)
      if (key == name) return value;
    return "";
  }
};

TEST_F(ApiRouterTest, RoutesEachGetToItsAnswerAndType) {
  // Needed for the /api/current-session row, which would answer 404 without a session.
  hub.open_session("/p", "s");
  struct Row {
    const char* target;
    int status;
    const char* type;
  } rows[] = {
      {"/health", 200, "application/json"},
      {"/", 200, "text/html; charset=utf-8"},
      {"/static/js/app.js", 200, "text/javascript; charset=utf-8"},
      {"/static/css/styles.css?v=2", 200, "text/css; charset=utf-8"},
      {"/static/../page/index.html", 404, "text/plain; charset=utf-8"},
      {"/static/%2e%2e/page/index.html", 404, "text/plain; charset=utf-8"},
      {"/api/translations", 200, "application/json"},
      {"/api/load-settings?lang=en", 200, "application/json"},
      {"/api/log-level?lang=zh-TW", 200, "application/json"},
      {"/api/all-sessions?lang=en", 200, "application/json"},
      {"/api/load-session-history?lang=en", 200, "application/json"},
      {"/api/current-session", 200, "application/json"},
      {"/api/unknown", 404, "text/plain; charset=utf-8"},
      {"/page/index.html", 404, "text/plain; charset=utf-8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    auto response = get(row.target);
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.content_type, row.type);
  }
  // Only the window's loading page may read /health from another origin.
  EXPECT_EQ(header(get("/health", {{"Origin", "brenvar://localhost"}}), "Access-Control-Allow-Origin"),
            "brenvar://localhost");
  for (const char* origin : {"http://evil.example", "null", "brenvar://localhost.evil", ""})
    EXPECT_EQ(header(get("/health", {{"Origin", origin}}), "Access-Control-Allow-Origin"), "")
        << origin;
  EXPECT_EQ(header(get("/health"), "Access-Control-Allow-Origin"), "");
  auto translations = json::parse(get("/api/translations").body);
  EXPECT_EQ(translations.size(), 2u);  // the broken file is left out
  EXPECT_EQ(translations["en"]["app"]["title"], "MCP Brenvar");
  EXPECT_EQ(json::parse(get("/api/current-session").body)["summary"], "s");
}

TEST_F(ApiRouterTest, MainPageCarriesTheSessionIdAndItsPolicy) {
  hub.open_session("/p", "s");
  auto page = get("/", {});
  EXPECT_NE(page.body.find("window.id='" + hub.current_id() + "';"), std::string::npos);
  auto csp = header(page, "Content-Security-Policy");
  // The page's WebSocket address is spelled out with the host and port that the request named.
  EXPECT_NE(csp.find("connect-src 'self' ws://127.0.0.1:8765;"), std::string::npos);
  EXPECT_NE(csp.find("'sha256-"), std::string::npos);
  EXPECT_EQ(header(get("/static/js/app.js"), "X-Content-Type-Options"), "nosniff");
}

// A window started from the menu has been served its page but has not
// connected yet when the agent's call comes: starting a window of our own
// then would show the user two.
TEST_F(ApiRouterTest, ACallJustAfterThePageWasServedWaitsForThatPage) {
  struct Row {
    const char* name;
    bool page_served;      // the main page is served just before the call
    bool page_connects;    // and that page connects within the grace
    // Counted right after the call, before the event loop has run again, so a delayed launch does
    // not show here.
    int launches_at_once;
    // Counted after the grace has passed, so it includes a launch that was put off and then found
    // no page.
    int launches_in_the_end;
  };
  const Row rows[] = {
      {"no page was served", false, false, 1, 1},
      {"the served page connects", true, true, 0, 0},
      {"the served page never connects", true, false, 0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one hub and one launch counter, so each row first ends the previous task and
    // sets the counter back to zero.
    hub.end_task();
    desktop_launches = 0;
    // Long enough that the row before's page load no longer counts.
    run_until([] { return false; }, close_grace + std::chrono::milliseconds(50));
    if (row.page_served) ASSERT_EQ(get("/").status, 200);
    // The 600 seconds far outlast the test, so the request is still waiting for an answer while
    // launches are counted.
    hub.request_feedback({"/p", "s", std::chrono::seconds(600)}, [](mcp::FeedbackOutcome) {});
    EXPECT_EQ(desktop_launches, row.launches_at_once);
    testing::FakePage page;
    // Attached before the loop runs again, so the page arrives well within the grace.
    if (row.page_connects) hub.attach(page);
    // The condition stays false, so this simply runs the loop for twice the grace, time enough for
    // a postponed launch to happen.
    run_until([] { return false; }, close_grace * 2);
    EXPECT_EQ(desktop_launches, row.launches_in_the_end);
    // The page is a local of this iteration, so it is detached before it is destroyed.
    if (row.page_connects) hub.detach(page);
  }
}

TEST_F(ApiRouterTest, NoSessionIsA404WithItsMessageCode) {
  auto response = get("/api/current-session");
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(json::parse(response.body)["messageCode"], "session.noActiveSession");
}

TEST_F(ApiRouterTest, RefusesForeignHostsOriginsAndNonJsonBodiesBeforeStoringAnything) {
  struct Row {
    const char* name;
    // Each row breaks one thing and keeps the rest valid, so the status points to the check that
    // refused. The form post has no Origin and gets 415, not 403, which shows that a missing
    // Origin alone is not refused.
    HeaderList headers;
    int status;
  } rows[] = {
      {"foreign origin",
       {{"Host", "127.0.0.1:8765"},
        {"Origin", "http://evil.com"},
        {"Content-Type", "application/json"}},
       403},
      {"null origin",
       {{"Host", "127.0.0.1:8765"}, {"Origin", "null"}, {"Content-Type", "application/json"}},
       403},
      {"rebound host", {{"Host", "evil.com:8765"}, {"Content-Type", "application/json"}}, 403},
      {"no host", {{"Content-Type", "application/json"}}, 403},
      {"form post",
       {{"Host", "127.0.0.1:8765"}, {"Content-Type", "application/x-www-form-urlencoded"}},
       415},
      {"text post", {{"Host", "127.0.0.1:8765"}, {"Content-Type", "text/plain"}}, 415},
      {"no type", {{"Host", "127.0.0.1:8765"}}, 415},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(post("/api/save-settings", R"({"language":"en"})", row.headers).status, row.status);
  }
  // The body sent above is a valid settings record, so a record that is still empty shows that the
  // refusals came before the save.
  EXPECT_EQ(settings.record(), json::object());
  // A foreign page cannot even probe other endpoints through a rebound name.
  EXPECT_EQ(get("/health", {}).status, 200);
  // Built by hand because get() would put the accepted Host header in first.
  HttpRequest rebound{"GET", "/health", {{"Host", "attacker.example:8765"}}, ""};
  EXPECT_EQ(handle_request(context, rebound).status, 403);
}

TEST_F(ApiRouterTest, SettingsRoundTripKeepsUnknownKeys) {
  // The pluginKey entry stands for a key the server does not know. It has to come back unchanged
  // and not be dropped on saving.
  const json record = {
      {"language", "en"}, {"customAudios", json::array()}, {"pluginKey", {{"x", 1}}}};
  auto saved = post("/api/save-settings?lang=en", record.dump());
  ASSERT_EQ(saved.status, 200);
  EXPECT_EQ(json::parse(saved.body)["status"], "success");
  EXPECT_EQ(json::parse(saved.body)["messageCode"], "settings.saved");
  EXPECT_EQ(json::parse(get("/api/load-settings?lang=en").body), record);
  // A second Storage on the same paths has to read what was written to disk, so this does not pass
  // on a value merely held in memory.
  Storage restarted(storage.paths());
  EXPECT_EQ(SettingsStore(restarted).record(), record);

  // The first body is valid JSON but not an object, the second is not JSON at all. Both must leave
  // the earlier record in place.
  EXPECT_EQ(post("/api/save-settings", "[1,2]").status, 400);
  EXPECT_EQ(post("/api/save-settings", "{not json").status, 400);
  EXPECT_EQ(json::parse(get("/api/load-settings").body), record);
}

TEST_F(ApiRouterTest, PostEndpointsCheckTheirBodies) {
  hub.open_session("/p", "s");
  struct Row {
    const char* target;
    const char* body;
    int status;
  } rows[] = {
      {"/api/log-level", R"({"logLevel": 3})", 200},
      {"/api/log-level", R"({"logLevel": 5})", 400},
      {"/api/log-level", R"({"logLevel": "3"})", 400},
      {"/api/save-session-history", R"({"sessions": [], "lastCleanup": 1700000000})", 200},
      {"/api/save-session-history", R"({"lastCleanup": 1})", 400},
      {"/api/add-user-message", R"({"timestamp": 1700000000, "type": "feedback", "content": "hi"})",
       200},
      {"/api/add-user-message", R"({"content": "no time"})", 400},
      {"/api/register-tab", R"({"tabId": "tab-1"})", 200},
      {"/api/register-tab", R"({})", 400},
      {"/api/frontend-log",
       R"({"module": "DragDrop", "level": "INFO", "message": "m", "details": {"a": 1}})", 200},
      {"/api/read-local-file", R"({"path": "/etc/passwd"})", 400},
      {"/api/read-local-file", R"({"path": 7})", 400},
      {"/api/nothing", R"({})", 404},
  };
  // The rows run in order against one service, and the checks after the loop rely on what the
  // accepted ones left behind.
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.target) + " " + row.body);
    auto response = post(row.target, row.body);
    EXPECT_EQ(response.status, row.status);
    // Refusals and the 404 must carry JSON too. With exceptions turned off, parse() marks bad
    // input as discarded instead of throwing.
    EXPECT_FALSE(json::parse(response.body, nullptr, false).is_discarded());
  }
  // Still 3 from the first row: the later 5 is out of range and "3" is a string, so neither
  // replaced it.
  EXPECT_EQ(json::parse(get("/api/log-level").body)["logLevel"], 3);
  EXPECT_EQ(
      json::parse(post("/api/read-local-file", R"({"path": "/etc/passwd"})").body).count("error"),
      1u);
  EXPECT_EQ(json::parse(get("/api/load-session-history").body)["lastCleanup"], 1700000000);
  // One message, because the row without a timestamp was refused and must not have been added.
  EXPECT_EQ((*hub.current())["user_messages"].size(), 1u);
}

// What the page sends (the whole list after each change, the clear as an
// empty list without `lang`) against sessions the server archived meanwhile.
TEST_F(ApiRouterTest, HistorySavesMergeAndOnlyTheUsersClearRemoves) {
  // Gives the session ids in the order the service returns them, so the comparisons below check
  // order as well as content.
  auto listed = [&](const std::string& target = "/api/load-session-history?lang=en") {
    std::vector<std::string> found;
    const auto answer = json::parse(get(target).body);
    for (const auto& s : answer["sessions"]) found.push_back(s["session_id"]);
    return found;
  };
  hub.open_session("/p", "first");
  const auto archived = hub.current_id();
  ASSERT_FALSE(hub.end_task());  // archived by the server, not by the page

  const json page = {{"sessions", {{{"session_id", "from-page"}, {"status", "completed"}}}},
                     {"lastCleanup", 1700000000}};
  auto saved = post("/api/save-session-history?lang=en", page.dump());
  ASSERT_EQ(saved.status, 200);
  EXPECT_EQ(json::parse(saved.body)["messageCode"], "session.historySaved");
  // The page's list did not mention the archived session, yet it stays, behind the page's own
  // entry. Saving merges by session and does not overwrite the list.
  EXPECT_EQ(listed(), (std::vector<std::string>{"from-page", archived}));

  // An empty list that is not the clear removes nothing.
  EXPECT_EQ(
      post("/api/save-session-history?lang=en", R"({"sessions": [], "lastCleanup": 1})").status,
      200);
  EXPECT_EQ(listed().size(), 2u);
  // Without lang the empty list counts as the user's clear, so both sessions go. The call above
  // sent an empty list with lang and removed nothing.
  EXPECT_EQ(post("/api/save-session-history", R"({"sessions": [], "lastCleanup": 2})").status, 200);
  EXPECT_EQ(listed(), std::vector<std::string>{});
  EXPECT_EQ(json::parse(get("/api/load-session-history").body)["lastCleanup"], 2);
}

TEST_F(ApiRouterTest, AllSessionsListsTheSessionInProgressFirst) {
  history.upsert({{"session_id", "earlier"}, {"status", "completed"}});
  // With no session open the list comes from the stored history alone.
  EXPECT_EQ(json::parse(get("/api/all-sessions?lang=en").body)["sessions"].size(), 1u);

  hub.open_session("/p", "now");
  auto sessions = json::parse(get("/api/all-sessions?lang=en").body)["sessions"];
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]["session_id"], hub.current_id());
  EXPECT_EQ(sessions[0]["status"], "waiting");
  EXPECT_EQ(sessions[1]["session_id"], "earlier");

  // Once it ended, its stored record (with the revision a page sends back)
  // stands first, listed once, without the answer the agent received.
  ASSERT_FALSE(hub.submit_feedback({{"feedback", "secret answer"}}));
  sessions = json::parse(get("/api/all-sessions?lang=en").body)["sessions"];
  // The ended session is now both the hub's current one and a stored record. Two entries, not
  // three, show that it is listed once.
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]["session_id"], hub.current_id());
  EXPECT_EQ(sessions[0]["status"], "feedback_submitted");
  EXPECT_TRUE(sessions[0].contains("revision"));
  EXPECT_FALSE(sessions[0].contains("feedback"));
  EXPECT_EQ(json::parse(get("/api/load-session-history").body)["sessions"].size(), 2u);
}

TEST_F(ApiRouterTest, AFailedWriteIsAnErrorWithACodeAndNothingIsKept) {
  ASSERT_EQ(post("/api/save-settings", R"({"language": "en"})").status, 200);
  history.upsert({{"session_id", "kept"}, {"status", "completed"}});
  // The two records above are written first because writes fail from here on, while reads go on
  // working. That lets the end of the test prove that the old data survived.
  storage.reopen({SqliteConnection::Mode::read_only, std::chrono::milliseconds(100)});

  struct Row {
    const char* target;
    const char* body;
    const char* code;
  } rows[] = {
      {"/api/save-settings?lang=en", R"({"language": "fr"})", "settings.saveFailed"},
      {"/api/save-session-history?lang=en", R"({"sessions": [{"session_id": "lost"}]})",
       "session.historySaveFailed"},
      {"/api/save-session-history", R"({"sessions": []})", "session.historySaveFailed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.target);
    auto answer = post(row.target, row.body);
    EXPECT_EQ(answer.status, 500);
    auto body = json::parse(answer.body);
    EXPECT_EQ(body["status"], "error");
    EXPECT_EQ(body["messageCode"], row.code);
    // The message has to name the database file, so that the user can tell what could not be
    // written.
    EXPECT_NE(body["message"].get<std::string>().find("mcp-brenvar.sqlite3"), std::string::npos);
  }
  EXPECT_EQ(json::parse(get("/api/load-settings").body), json({{"language", "en"}}));
  auto sessions = json::parse(get("/api/all-sessions").body)["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["session_id"], "kept");

  // A database that cannot even be opened fails the reads the same way.
  storage.reopen({});
  fs::remove_all(folder / "data");
  // A plain file now has the name of the data folder, so the database path leads through something
  // that is not a folder and cannot be opened.
  folder.write("data", "a file where the folder should be");
  EXPECT_EQ(json::parse(get("/api/load-settings").body)["messageCode"], "settings.loadFailed");
  EXPECT_EQ(get("/api/all-sessions").status, 500);
}

TEST_F(ApiRouterTest, OtherMethodsAreRefused) {
  // Uses an accepted host, so the 405 is about the method and not a refusal by the host check.
  HttpRequest request{"DELETE", "/api/load-settings", {{"Host", "localhost:8765"}}, ""};
  EXPECT_EQ(handle_request(context, request).status, 405);
}

TEST_F(ApiRouterTest, WebSocketUpgradeNeedsOurHostAndOrigin) {
  auto upgrade = [&](HeaderList headers, const char* target = "/ws?lang=en") {
    // Gives back nothing when the upgrade may go ahead and the refusal response otherwise, hence
    // EXPECT_FALSE for accepted requests.
    return refuse_websocket_upgrade(context, {"GET", target, std::move(headers), ""});
  };
  EXPECT_FALSE(upgrade({{"Host", "127.0.0.1:8765"}, {"Origin", "http://127.0.0.1:8765"}}));
  EXPECT_FALSE(upgrade({{"Host", "localhost:8765"}}));
  EXPECT_EQ(upgrade({{"Host", "127.0.0.1:8765"}, {"Origin", "http://evil.com"}})->status, 403);
  // The host begins with the right address, so a prefix comparison would let it through.
  EXPECT_EQ(upgrade({{"Host", "127.0.0.1.evil.com:8765"}})->status, 403);
  EXPECT_EQ(upgrade({{"Host", "127.0.0.1:8765"}}, "/other")->status, 404);
}

}  // namespace
}  // namespace brenvar::server

namespace brenvar::server {
namespace {

// A body `depth` levels deep: an object whose one field nests arrays.
std::string body_nested(std::size_t depth) {
  // The object is the first level, so depth 3 gives {"x":[[]]}. A depth of 0 would wrap around in
  // depth - 1, so callers pass at least 1.
  return R"({"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST_F(ApiRouterTest, RefusesBodiesNestedDeeperThanTheLimitOnEveryRoute) {
  for (const char* route :
       {"/api/save-settings", "/api/save-session-history", "/api/add-user-message",
        "/api/register-tab", "/api/frontend-log", "/api/read-local-file", "/api/log-level",
        "/api/no-such-route"}) {
    // 64 and 65 sit on either side of the limit. At 100000 a parser that recursed without a limit
    // could exhaust the stack.
    for (std::size_t depth : {10u, 64u, 65u, 100000u}) {
      SCOPED_TRACE(std::string(route) + " at depth " + std::to_string(depth));
      const auto answer = post(route, body_nested(depth));
      // A shallow body may still be refused for lacking the fields its route wants, so the status
      // alone would not tell. The message shows whether depth was the reason.
      const bool refused_for_depth =
          answer.body.find("nested deeper than 64 levels") != std::string::npos;
      if (depth > max_json_depth) {
        // This holds for the unknown route as well, so the depth check comes before the 404.
        EXPECT_EQ(answer.status, 400);
        EXPECT_TRUE(refused_for_depth) << answer.body;
      } else {
        EXPECT_FALSE(refused_for_depth) << answer.body;
      }
      // Asked after each body to show that the service still answers.
      EXPECT_EQ(get("/health").status, 200);
    }
  }
}

}  // namespace
}  // namespace brenvar::server
