#include <gtest/gtest.h>

#include "json_rpc.hpp"

namespace brenvar::mcp::json_rpc {
namespace {

using nlohmann::json;

TEST(McpJsonRpcTest, ClassifiesLines) {
  enum class Kind { request, notification, response, rejected, blank, batch };
  struct Case {
    const char* line;
    Kind kind;
    int code = 0;       // for rejected lines
    json id = nullptr;  // the id a rejection carries
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", Kind::request},
      {R"({"jsonrpc":"2.0","id":"a-1","method":"ping","params":{}})", Kind::request},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", Kind::notification},
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", Kind::response},
      {R"({"jsonrpc":"2.0","id":3,"error":{"code":1,"message":"x"}})", Kind::response},
      // A line from a Windows peer ends with a carriage return.
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r", Kind::request},
      {"", Kind::blank},
      {"  \t\r", Kind::blank},
      {"{\"jsonrpc\":", Kind::rejected, parse_error},
      {"not json", Kind::rejected, parse_error},
      // Invalid UTF-8 inside a string; the id is still readable.
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}", Kind::rejected, parse_error, 1},
      // A lone surrogate is read as U+FFFD instead of failing the message.
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"summary":"cut \ud83c"}})",
       Kind::request},
      {"[]", Kind::rejected, invalid_request},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", Kind::batch},
      {R"([1])", Kind::batch},
      {"42", Kind::rejected, invalid_request},
      {"null", Kind::rejected, invalid_request},
      {R"({"id":7,"method":"ping"})", Kind::rejected, invalid_request, 7},
      {R"({"jsonrpc":"1.0","id":7,"method":"ping"})", Kind::rejected, invalid_request, 7},
      {R"({"jsonrpc":"2.0","id":7})", Kind::rejected, invalid_request, 7},
      {R"({"jsonrpc":"2.0","id":"x","method":5})", Kind::rejected, invalid_request, "x"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", Kind::rejected, invalid_request},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", Kind::rejected, invalid_request},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", Kind::rejected, invalid_request},
      {R"({"jsonrpc":"2.0","id":2,"method":"ping","params":"x"})", Kind::rejected, invalid_request,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Incoming incoming = classify(c.line);
    ASSERT_EQ(static_cast<int>(incoming.index()), static_cast<int>(c.kind));
    if (c.kind == Kind::rejected) {
      const json& answer = std::get<Rejected>(incoming).answer;
      EXPECT_EQ(answer["jsonrpc"], "2.0");
      EXPECT_EQ(answer["error"]["code"], c.code);
      EXPECT_FALSE(answer["error"]["message"].get<std::string>().empty());
      EXPECT_EQ(answer["id"], c.id);
    }
  }
}

TEST(McpJsonRpcTest, LoneSurrogateEscapesBecomeTheReplacementCharacter) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {R"("\ud83c")", R"("\uFFFD")"},
      {R"("\uDF89 and \udf89")", R"("\uFFFD and \uFFFD")"},
      {R"("\ud83c\udf89")", R"("\ud83c\udf89")"},  // a pair is kept
      {R"("\ud83c\ud83c\udf89")", R"("\uFFFD\ud83c\udf89")"},
      {R"("\ud83cx\udf89")", R"("\uFFFDx\uFFFD")"},
      {R"("\ud83c\n")", R"("\uFFFD\n")"},
      // An escaped backslash before "u" is a backslash and a letter, no escape.
      {R"("\\ud83c")", R"("\\ud83c")"},
      {R"("\\\ud83c")", R"("\\\uFFFD")"},
      {R"("\u00e9\"\ud83c")", R"("\u00e9\"\uFFFD")"},
      {R"("\ud8")", R"("\ud8")"},  // too short to be an escape: left for the parser to refuse
      {"\"\\", "\"\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(replace_lone_surrogates(c.line), c.expected);
  }
  const auto request = std::get<Request>(
      classify(R"({"jsonrpc":"2.0","id":2,"method":"x","params":{"text":"a\ud83c"}})"));
  EXPECT_EQ(request.params["text"], "a\xEF\xBF\xBD");
}

// The peer matches replies to requests by id, so a repaired id would leave
// its request unanswered: values are repaired, the id comes back as sent.
TEST(McpJsonRpcTest, AnIdWithALoneSurrogateIsKeptAsWritten) {
  struct Case {
    const char* line;
    const char* id_text;  // what the reply writes as its id; "" for the id's JSON
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":"\ud83c","method":"ping"})", R"("\ud83c")"},
      {R"({"jsonrpc":"2.0","id":"call \udf89 7","method":"ping","params":{"t":"\ud83c"}})",
       R"("call \udf89 7")"},
      // An "id" inside the params is not the message's.
      {R"({"params":{"id":"\udc00"},"id":"x\udc00","jsonrpc":"2.0","method":"ping"})",
       R"("x\udc00")"},
      // Refused requests are matched by id as well.
      {R"({"jsonrpc":"2.0","id":"\ud800"})", R"("\ud800")"},
      // Nothing repaired in the id: its JSON is written as usual.
      {R"({"jsonrpc":"2.0","id":"\ud83c\udf89","method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","id":"\\ud83c","method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","id":4,"method":"ping","params":{"t":"\ud83c"}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Incoming incoming = classify(c.line);
    json reply;
    std::string id_text;
    if (const auto* request = std::get_if<Request>(&incoming)) {
      reply = result(request->id, json::object());
      id_text = request->id_text;
    } else {
      reply = std::get<Rejected>(incoming).answer;
      id_text = std::get<Rejected>(incoming).id_text;
    }
    EXPECT_EQ(id_text, c.id_text);
    const std::string line = joined(serialize_reply_pieces(reply, id_text));
    if (*c.id_text != '\0') {
      EXPECT_EQ(line.rfind(std::string("{\"id\":") + c.id_text + ",", 0), 0u) << line;
      // The rest of the reply is untouched.
      json rest = json::parse(replace_lone_surrogates(line));
      rest.erase("id");
      reply.erase("id");
      EXPECT_EQ(rest, reply);
    } else {
      EXPECT_EQ(line, serialize(reply));
    }
  }
}

// Long strings that need no escapes are copied in whole; the line must still
// be exactly what the library writes, whatever the strings hold.
TEST(McpJsonRpcTest, SerializesLongStringsAsTheLibraryDoes) {
  const std::string base64 = [] {
    std::string text;
    for (int i = 0; i < 50000; ++i)
      text.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i * 7 % 64]);
    return text + "==";
  }();
  const std::string plain(5000, 'a');
  const std::string long_strings[] = {
      base64,
      plain.substr(0, 4095),                             // just short of the long path
      plain + "\"quoted\"",                            // escapes at the end
      "\n" + plain,                                     // a control character first
      plain + "\\",                                    // a backslash
      plain + "\x7f",                                   // DEL is written as it is
      plain + "\xc3\xa9 \xf0\x9f\x8e\x89",                 // UTF-8
      plain + "\xff\xfe",                               // not UTF-8: replaced
  };
  for (const auto& text : long_strings) {
    SCOPED_TRACE(text.substr(text.size() - 8));
    const json message = result(json(7), {{"content", json::array({{{"type", "image"}, {"data", text}, {"mimeType", "image/png"}},
                                                                   {{"type", "text"}, {"text", text}}})},
                                          {"isError", false},
                                          {"n", 1.5},
                                          {"z", nullptr},
                                          {"e", json::object()},
                                          {"a", json::array()}});
    EXPECT_EQ(serialize(message), message.dump(-1, ' ', false, json::error_handler_t::replace));
    EXPECT_EQ(serialize(text), json(text).dump(-1, ' ', false, json::error_handler_t::replace));
    // A repaired string id is written in front of the same line.
    json with_id = message;
    with_id["id"] = "x";
    json without_id = message;
    without_id.erase("id");
    // In pieces, with the long strings moved out whole, the line is the same.
    EXPECT_EQ(joined(serialize_reply_pieces(with_id, "\"x\\ud800\"")),
              "{\"id\":\"x\\ud800\"," + serialize(without_id).substr(1));
    EXPECT_EQ(joined(serialize_reply_pieces(with_id, "")), serialize(with_id));
    EXPECT_EQ(joined(serialize_reply_pieces(text, "")), serialize(text));
  }
}

TEST(McpJsonRpcTest, RecoversTheIdOfALineThatIsNotJson) {
  struct Case {
    const char* line;
    json id;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":)", 7},
      {R"({"id" : "call-1" , "method":"ping" garbage)", "call-1"},
      {R"({"method":"x","params":{"text":"\q"},"id":-3})", -3},
      // "id" inside a text or a nested object is not the message's id.
      {R"({"note":"say \"id\": 9","id":4,)", 4},
      {R"({"params":{"id":5},"method":)", nullptr},
      // A number the line may have cut short is no id.
      {R"({"jsonrpc":"2.0","id":12)", nullptr},
      {R"({"id":1.5,"method":)", nullptr},
      {R"({"id":null,"method":)", nullptr},
      {R"({"id":"open)", nullptr},
      {R"([{"id":1,)", nullptr},
      {"not json", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(recover_id(c.line), c.id);
    const auto rejected = std::get<Rejected>(classify(c.line));
    EXPECT_EQ(rejected.answer["error"]["code"], parse_error);
    EXPECT_EQ(rejected.answer["id"], c.id);
  }
}

TEST(McpJsonRpcTest, RequestKeepsIdMethodAndParams) {
  const auto incoming =
      classify(R"({"jsonrpc":"2.0","id":"abc","method":"tools/call","params":{"name":"x"}})");
  const auto& request = std::get<Request>(incoming);
  EXPECT_EQ(request.id, "abc");
  EXPECT_EQ(request.method, "tools/call");
  EXPECT_EQ(request.params, json({{"name", "x"}}));
}

TEST(McpJsonRpcTest, SerializedMessageIsOneLineEvenWithBadTextInside) {
  // Text from the page may hold line breaks and broken UTF-8; neither may
  // break the line framing or throw.
  const json message = result(1, {{"text", "two\nlines \xc3"}});
  const std::string line = serialize(message);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_FALSE(json::parse(line).is_discarded());
}

}  // namespace
}  // namespace brenvar::mcp::json_rpc

namespace brenvar::mcp::json_rpc {
namespace {

// A ping whose params make the whole line `depth` levels deep.
std::string ping_nested(std::size_t depth, const std::string& text = "a") {
  return R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"text":")" + text + R"(","x":)" +
         std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}}";
}

TEST(McpJsonRpcTest, LinesNestedDeeperThanTheLimitAreRefusedWithTheirId) {
  for (std::size_t depth : {10u, 64u}) {
    SCOPED_TRACE(depth);
    EXPECT_TRUE(std::holds_alternative<Request>(classify(ping_nested(depth))));
  }
  for (const std::string& line :
       {ping_nested(65), ping_nested(100000), ping_nested(65, "\\ud83c lone"),
        "[" + ping_nested(64) + "]"}) {
    SCOPED_TRACE(line.substr(0, 60));
    const Incoming incoming = classify(line);
    ASSERT_TRUE(std::holds_alternative<Rejected>(incoming));
    const auto& answer = std::get<Rejected>(incoming).answer;
    EXPECT_EQ(answer["error"]["code"], invalid_request);
    EXPECT_NE(answer["error"]["message"].get<std::string>().find("nested deeper than 64 levels"),
              std::string::npos);
    if (line.front() == '{') {
      EXPECT_EQ(answer["id"], 3);
    }
  }
}

}  // namespace
}  // namespace brenvar::mcp::json_rpc
