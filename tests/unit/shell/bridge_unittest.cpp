// Every message through the bridge is answered, and only admitted pages are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bridge.hpp"
#include "core/permissions.hpp"

namespace brenvar {
namespace {

using nlohmann::json;

// Stands in for the window system by recording what the bridge asks of it. Tests set its fields to
// steer the answers and read its counters and lists afterwards to see which requests got through
// the bridge's checks.
class FakeHost : public PlatformHost {
 public:
  // Shares its origin with the fixture's backend address, so calls are admitted until a test puts
  // another page here.
  std::string url = "http://127.0.0.1:8765/";
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, json>> events;
  std::vector<ClipboardImageReader> clipboard_reads;  // answered by the test
  int maximize_toggles = 0;
  int closes = 0;
  bool opener_works = true;

  std::string main_frame_url() const override { return url; }
  // An empty result means that the platform does not provide the command, and the bridge turns it
  // into UnknownCommand. Only the window size has an answer here, which is why the permitted
  // "menu:new" ends as unknown.
  std::optional<json> query(std::string_view command) const override {
    if (command == "window:inner_size") return json{{"width", 1200}, {"height", 800}};
    return std::nullopt;
  }
  void toggle_maximize() override { ++maximize_toggles; }
  void toggle_devtools() override {}
  // The target is recorded before the outcome is returned, so the list holds attempts, including
  // those the opener reports as failed.
  bool open_external(const std::string& target) override {
    opened.push_back(target);
    return opener_works;
  }
  void deliver_event(const std::string& name, const json& payload) override { events.emplace_back(name, payload); }
  // The callback is kept instead of called, so a test can answer late and in whichever order it
  // likes.
  void read_clipboard_image(ClipboardImageReader done) override { clipboard_reads.push_back(std::move(done)); }
  void close_window() override { ++closes; }
  void set_page_language(const std::string& language) override { languages.push_back(language); }
  std::vector<std::string> languages;
};

// The bridge is declared last because it is built from the members above it; members are
// constructed in order of declaration and destroyed in reverse, so the bridge is gone before they
// are. Each test gets a fresh fixture, so counters and listener ids start over.
struct BridgeFixture : ::testing::Test {
  AppState state;
  FakeHost host;
  std::vector<std::string> printed;
  // The backend's address may carry a path; only its origin admits pages.
  Bridge bridge{state, [] { return std::optional<std::string>("http://127.0.0.1:8765/k/abc"); },
                [this](const std::string& line) { printed.push_back(line); }, host};

  // Serialises the call to text and goes through handle(), so parsing and the admission check run
  // for each command. Messages that are not well formed have to be passed to handle() directly.
  CommandResult call(const std::string& command, const json& args = json::object()) {
    return bridge.handle(json{{"cmd", command}, {"args", args}}.dump());
  }
};

// Gives both outcomes as text, so a failed comparison prints what came back. The prefixes keep an
// error from ever equalling a value, and dump() writes object keys in sorted order, so the order
// in which they were added does not matter.
std::string describe(const CommandResult& result) {
  if (auto* error = std::get_if<BridgeError>(&result)) return "error: " + error->message;
  return "value: " + std::get<json>(result).dump();
}

TEST_F(BridgeFixture, SettlesEveryCallWithAValueOrTheRightError) {
  using Kind = BridgeError::Kind;
  struct Case {
    const char* command;
    json args;
    // Empty means that an error is expected. That differs from json(nullptr), which is a success
    // whose result is null.
    std::optional<json> value;
    // Read only when no value is expected.
    Kind error = Kind::Failed;
  };
  // The rows share one bridge and one host and run in order. The listener id 1 therefore relies on
  // no earlier row having registered a listener, and the totals checked after the loop add up over
  // the whole table.
  const std::vector<Case> cases = {
      {"get_backend_url", json::object(), json("http://127.0.0.1:8765/k/abc")},
      {"get_backend", json::object(), std::nullopt, Kind::UnknownCommand},
      {"plugin:nothing", json::object(), std::nullopt, Kind::UnknownCommand},
      {"app:version", json::object(), json("0.1.0")},
      {"app:name", json::object(), json("MCP Brenvar")},
      {"window:inner_size", json::object(), json{{"width", 1200}, {"height", 800}}},
      {"window:toggle_maximize", json::object(), json(nullptr)},
      // Listed but not provided by this platform: unknown, not a hang.
      {"menu:new", json::object(), std::nullopt, Kind::UnknownCommand},
      {"tray:new", json::object(), std::nullopt, Kind::UnknownCommand},
      // Anything that changes the window is refused.
      {"window:close", json::object(), std::nullopt, Kind::NotPermitted},
      {"window:set_title", {{"title", "x"}}, std::nullopt, Kind::NotPermitted},
      {"window:set_size", json::object(), std::nullopt, Kind::NotPermitted},
      {"window:hide", json::object(), std::nullopt, Kind::NotPermitted},
      {"webview:navigate", json::object(), std::nullopt, Kind::NotPermitted},
      {"event:listen", {{"event", "drag-drop"}}, json(1)},
      {"event:listen", json::object(), std::nullopt, Kind::InvalidArgument},
      {"event:listen", {{"event", ""}}, std::nullopt, Kind::InvalidArgument},
      {"event:listen", {{"event", "a b"}}, std::nullopt, Kind::InvalidArgument},
      {"event:unlisten", {{"event", "drag-drop"}, {"id", 1}}, json(nullptr)},
      {"event:unlisten", {{"event", "drag-drop"}, {"id", "1"}}, std::nullopt, Kind::InvalidArgument},
      {"event:emit_to", {{"event", "x"}}, std::nullopt, Kind::InvalidArgument},
      {"opener:open_url", {{"url", "https://example.com/docs"}}, json(nullptr)},
      {"opener:open_url", {{"url", "file:///etc/passwd"}}, std::nullopt, Kind::NotPermitted},
      {"opener:open_url", {{"url", "--help"}}, std::nullopt, Kind::NotPermitted},
      {"opener:open_url", json::object(), std::nullopt, Kind::InvalidArgument},
      {"opener:open_url", {{"url", 1}}, std::nullopt, Kind::InvalidArgument},
      {"webview:toggle_devtools", json::object(), std::nullopt, Kind::Failed},  // off unless asked for
      // The page's language, as the page's own tag says it; the shell keeps the one it names.
      {"app:set_language", {{"language", "en-GB"}}, json("en")},
      {"app:set_language", {{"language", "zh-Hans"}}, json("zh-CN")},
      {"app:set_language", {{"language", "fr"}}, std::nullopt, Kind::InvalidArgument},
      {"app:set_language", {{"language", 1}}, std::nullopt, Kind::InvalidArgument},
      {"app:set_language", json::object(), std::nullopt, Kind::InvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const CommandResult result = call(c.command, c.args);
    if (c.value) {
      EXPECT_EQ(describe(result), "value: " + c.value->dump());
    } else {
      ASSERT_TRUE(std::holds_alternative<BridgeError>(result)) << describe(result);
      EXPECT_EQ(std::get<BridgeError>(result).kind, c.error) << describe(result);
      // The message has to contain the command, so that whoever reads the error can tell which
      // call it belongs to.
      EXPECT_NE(std::get<BridgeError>(result).message.find(c.command), std::string::npos);
    }
  }
  // Of the five link rows only the https one reaches the host; the others are turned down before
  // anything is opened.
  EXPECT_EQ(host.opened, std::vector<std::string>{"https://example.com/docs"});
  EXPECT_EQ(host.maximize_toggles, 1);
  // The "window:close" row must have been refused without touching the window.
  EXPECT_EQ(host.closes, 0);
  // The host is given the shell's own name for the language, not the page's tag: "en-GB" arrives
  // as "en" and "zh-Hans" as "zh-CN". The three refused rows leave no entry.
  EXPECT_EQ(host.languages, (std::vector<std::string>{"en", "zh-CN"}));
}

TEST_F(BridgeFixture, RefusesEverythingWhenTheMainFrameIsNotAdmitted) {
  for (const char* url : {"http://127.0.0.2:8765/", "https://example.com/", "", "about:blank",
                          "http://127.0.0.1:9000/", "http://localhost:8765/",
                          "http://127.0.0.1.example.com/"}) {
    SCOPED_TRACE(url);
    host.url = url;
    // An unknown command also gets NotPermitted here, not UnknownCommand, so admission has to be
    // decided before the command is looked up.
    for (const char* command : {"get_backend_url", "set_web_url", "app:version", "nonsense"}) {
      const CommandResult result = call(command, {{"url", "x"}});
      ASSERT_TRUE(std::holds_alternative<BridgeError>(result)) << describe(result);
      EXPECT_EQ(std::get<BridgeError>(result).kind, BridgeError::Kind::NotPermitted);
    }
    // The close message has no "cmd" and is not an ordinary command, so it needs its own proof
    // that the admission check covers it.
    EXPECT_TRUE(std::holds_alternative<BridgeError>(bridge.handle(R"({"close":true})")));
  }
  // "set_web_url" prints a line when it is admitted, so an empty list shows that it had no effect,
  // not merely that an error came back.
  EXPECT_TRUE(printed.empty());
  EXPECT_EQ(host.closes, 0);
}

// A window started before its server: the address file, read at every
// call, decides which page has the bridge.
TEST(Bridge, AdmitsThePageOfTheAddressTheShellHandsOutNow) {
  AppState state;
  FakeHost host;
  std::optional<std::string> address;  // nothing running: the default address
  // The address is captured by reference, so assigning to it later changes what the same bridge
  // sees at its next call.
  Bridge bridge{state, [&] { return address; }, [](const std::string&) {}, host};
  // Uses "app:version" as the probe because it takes no arguments and succeeds for an admitted
  // page, so an error can only mean that the page was refused.
  auto admitted = [&](const char* page) {
    host.url = page;
    return std::holds_alternative<nlohmann::json>(bridge.handle(R"({"cmd":"app:version"})"));
  };
  EXPECT_TRUE(admitted("http://127.0.0.1:8765/"));
  EXPECT_FALSE(admitted("http://127.0.0.1:40123/"));
  // Moving the address both admits the new origin and shuts out the default one; the path "/k/abc"
  // plays no part in the match.
  address = "http://127.0.0.1:40123/k/abc";
  EXPECT_TRUE(admitted("http://127.0.0.1:40123/"));
  EXPECT_FALSE(admitted("http://127.0.0.1:8765/"));
  // The shell's own page stays admitted whatever the backend address is.
  EXPECT_TRUE(admitted("brenvar://localhost/index.html"));
}

TEST_F(BridgeFixture, EventsReachThePageOnlyForTheMainWindow) {
  // An event without a target goes to the page, as does one aimed at "main". The one for "other"
  // is dropped, so three calls leave two events.
  call("event:emit", {{"event", "saved"}, {"payload", {{"n", 1}}}});
  call("event:emit_to", {{"target", "main"}, {"event", "to-main"}});
  call("event:emit_to", {{"target", "other"}, {"event", "to-other"}});
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events[0], std::make_pair(std::string("saved"), json{{"n", 1}}));
  EXPECT_EQ(host.events[1].first, "to-main");
  // Listener ids are never reused.
  EXPECT_NE(std::get<json>(call("event:listen", {{"event", "a"}})),
            std::get<json>(call("event:listen", {{"event", "a"}})));
}

TEST_F(BridgeFixture, MalformedMessagesAreAnsweredNotDropped) {
  for (const char* message : {"", "not json", "[]", "{}", R"({"cmd":5})", R"({"args":{}})", "null"}) {
    SCOPED_TRACE(message);
    // Covers text that does not parse, JSON that is not an object, and objects whose "cmd" is
    // absent or not a string. All of them must come back as a result and not as an exception.
    const CommandResult result = bridge.handle(message);
    ASSERT_TRUE(std::holds_alternative<BridgeError>(result));
    EXPECT_EQ(std::get<BridgeError>(result).kind, BridgeError::Kind::InvalidArgument);
  }
}

TEST_F(BridgeFixture, ThePageClosingItsWindowClosesIt) {
  // This message is the way a page closes its own window; the command "window:close" is refused in
  // the table above.
  EXPECT_EQ(describe(bridge.handle(R"({"close":true})")), "value: null");
  EXPECT_EQ(host.closes, 1);
}

TEST_F(BridgeFixture, ShellCommandLinesAreForwarded) {
  call("set_web_url", {{"url", "x"}});
  call("set_desktop_mode", {{"enabled", true}});
  // Both the exact text and the order are fixed here, with the boolean written out as "true".
  EXPECT_EQ(printed, (std::vector<std::string>{"設置 Web URL: x", "設置桌面模式: true"}));
}

TEST_F(BridgeFixture, OpenerFailureIsReported) {
  // The address below is a permitted one, so the error can only come from the opener. That is why
  // the kind is Failed and not NotPermitted.
  host.opener_works = false;
  const CommandResult result = call("opener:open_url", {{"url", "https://example.com/x"}});
  ASSERT_TRUE(std::holds_alternative<BridgeError>(result));
  EXPECT_EQ(std::get<BridgeError>(result).kind, BridgeError::Kind::Failed);
}

// A picture another program copied reaches the page as an event that names
// the page's request, whenever the clipboard's owner answers.
TEST_F(BridgeFixture, ReadsTheClipboardPictureForThePage) {
  // The call returns null at once, and the picture follows later as an event. The id is what lets
  // the page match that event to its request, so two reads can be pending together.
  EXPECT_EQ(describe(call("clipboard:read_image", {{"id", 7}})), "value: null");
  EXPECT_EQ(describe(call("clipboard:read_image", {{"id", 8}})), "value: null");
  // The id must be a JSON integer: a missing one, a string and a fraction are each refused.
  for (const json& args : {json::object(), json{{"id", "7"}}, json{{"id", 1.5}}}) {
    SCOPED_TRACE(args.dump());
    const CommandResult refused = call("clipboard:read_image", args);
    ASSERT_TRUE(std::holds_alternative<BridgeError>(refused));
    EXPECT_EQ(std::get<BridgeError>(refused).kind, BridgeError::Kind::InvalidArgument);
  }
  // Two, not five: the refused calls never started a read.
  ASSERT_EQ(host.clipboard_reads.size(), 2u);
  EXPECT_TRUE(host.events.empty());  // nothing before the owner answers

  // Answered out of order; bytes of every value survive the trip.
  host.clipboard_reads[1](std::nullopt);
  // The length is given because the data holds a NUL: without it the string would end after 8
  // bytes, and the 10 bytes would not reach the encoder.
  host.clipboard_reads[0](ClipboardImage{"image/png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10)});
  ASSERT_EQ(host.events.size(), 2u);
  // Events follow the order of the answers, so id 8 comes first. A clipboard without a picture
  // still sends an event, with null for type and data, so the page is not left waiting.
  EXPECT_EQ(host.events[0], std::make_pair(std::string("clipboard-image"),
                                           json{{"id", 8}, {"type", nullptr}, {"data", nullptr}}));
  // Ten bytes become 16 base64 characters, the last two of them padding.
  EXPECT_EQ(host.events[1], std::make_pair(std::string("clipboard-image"),
                                           json{{"id", 7}, {"type", "image/png"}, {"data", "iVBORw0KGgoA/w=="}}));
}

TEST(PermissionTable, ListsEveryGroupAndRefusesWindowChanges) {
  std::vector<std::string> groups;
  for (const auto& group : permission_table()) groups.emplace_back(group.title);
  // Compares a vector, so the order of the groups is fixed as well as their titles; a new group
  // has to be added here.
  EXPECT_EQ(groups, (std::vector<std::string>{"application", "events", "images", "menus", "paths",
                                              "resources", "tray", "webviews", "windows",
                                              "link opening", "clipboard"}));
  // Refused is for a command in a known group that is not granted, and Unknown for one whose group
  // is not recognised. So "window:inner_size " with a trailing space is Refused, while
  // "Window:inner_size" and the bare "inner_size" are Unknown. A window other than "main" is
  // refused even what "main" may use.
  struct Case {
    const char* window;
    const char* command;
    CommandAccess access;
  } cases[] = {
      {"main", "window:inner_size", CommandAccess::Allowed},
      {"main", "window:toggle_maximize", CommandAccess::Allowed},
      {"main", "menu:set_as_app_menu", CommandAccess::Allowed},
      {"main", "path:join", CommandAccess::Allowed},
      {"main", "clipboard:read_image", CommandAccess::Allowed},
      {"main", "clipboard:write_text", CommandAccess::Refused},
      {"main", "window:close", CommandAccess::Refused},
      {"main", "window:set_min_size", CommandAccess::Refused},
      {"main", "window:inner_size ", CommandAccess::Refused},
      {"other", "window:inner_size", CommandAccess::Refused},
      {"main", "shell:execute", CommandAccess::Unknown},
      {"main", "inner_size", CommandAccess::Unknown},
      {"main", "Window:inner_size", CommandAccess::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.command);
    EXPECT_EQ(command_access(c.window, c.command), c.access);
  }
}

}  // namespace
}  // namespace brenvar
