/*
 * Holds parse_json to what nlohmann::json does with the same text: valid input must give an equal
 * value, bad input no value and an explanation in the error string. The one intended difference is
 * the nesting limit, 64 levels by default, which the two helpers probe by building text of an
 * exact depth.
 */
#include "parsing/bounded_json.hpp"

#include <gtest/gtest.h>

namespace brenvar::server {
namespace {

// nested_arrays(2) gives [[]]: the innermost array is empty but still counts as a level.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// nested_objects(2) gives {"a":{"a":1}}; the number fills the innermost object and adds no level
// of its own.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

// Large texts have their long plain strings read apart; what comes out must
// be what the library reads, whatever the strings hold and wherever they are.
TEST(BoundedJson, ReadsLargeTextsAsTheLibraryDoes) {
  const std::string base64(3 << 20, 'Q');
  const std::string plain(100000, 'a');
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"pictures in a message",
       R"({"type":"submit_feedback","feedback":"hi","images":[{"name":"a.png","data":")" + base64 +
           R"("},{"data" : ")" + base64 + "x" + R"(" },"short"]})"},
      {"a long key stays a key", R"({")" + plain + R"(" : 1, "v": ")" + base64 + R"("})"},
      {"escapes", "[\"\\\"\\\\\\n" + base64 + "\", \"" + plain + "\\u00e9\", \"" + base64 + "\"]"},
      {"UTF-8 and a control escape", "[\"" + plain + "\xc3\xa9\", \"" + base64 + "\\u0001\"]"},
      {"a string like the tags", "[\"\\u0000" + plain + "0\", \"" + base64 + "\"]"},
      {"a lone string", "\"" + base64 + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto parsed = parse_json(c.text, &error);
    ASSERT_TRUE(parsed) << error;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both values on a failure,
    // megabytes of them.
    EXPECT_TRUE(*parsed == nlohmann::json::parse(c.text));
  }
  // Not JSON: the library's own words, as for any text.
  const std::string broken[] = {
      R"({"data":")" + base64 + R"(", })",
      R"({"data":")" + base64,
      "[\"" + base64 + "\"\"" + base64 + "\"]",
      "[\"" + base64 + "\x01\"]",
  };
  for (const auto& text : broken) {
    std::string error;
    EXPECT_FALSE(parse_json(text, &error));
    std::string library;
    try {
      (void)nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& problem) {
      library = problem.what();
    }
    // Cuts the prefix up to the first ": " off the error; the remainder must occur word for word
    // in what the library throws.
    EXPECT_NE(library.find(error.substr(error.find(": ") + 2)), std::string::npos) << error;
  }
  // Deeper than the limit, long strings or not.
  EXPECT_FALSE(parse_json("[[["" + base64 + ""]]]", nullptr, 2));
}

TEST(BoundedJson, DepthAtTheLimitIsAcceptedAndBeyondRefused) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Arrays and objects share one count: the mixed case is one object around 64 arrays, 65 levels,
  // and is refused.
  const Case cases[] = {
      {"flat object", R"({"type":"ping","n":[1,2,{"x":null}]})", true},
      {"arrays 10 deep", nested_arrays(10), true},
      {"arrays 64 deep", nested_arrays(64), true},
      {"arrays 65 deep", nested_arrays(65), false},
      {"objects 64 deep", nested_objects(64), true},
      {"objects 65 deep", nested_objects(65), false},
      // A small body that used to overflow the stack when copied or dumped.
      {"arrays 100000 deep", nested_arrays(100000), false},
      {"mixed 65 deep", "{\"a\":" + nested_arrays(64) + "}", false},
      {"brackets inside a string do not count", "\"" + std::string(1000, '[') + "\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto value = parse_json(c.text, &error);
    EXPECT_EQ(value.has_value(), c.accepted);
    if (!c.accepted) {
      // The message spells out the limit, so changing the default means changing this text and the
      // 64 and 65 deep cases.
      EXPECT_EQ(error, "the JSON is nested deeper than 64 levels");
    }
  }
}

TEST(BoundedJson, ParsesLikeTheLibraryAndExplainsSyntaxErrors) {
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value; a double could not hold
  // it exactly.
  const auto value = parse_json(R"({"s":"\u00e9","i":-3,"u":18446744073709551615,"f":1.5})");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, nlohmann::json::parse(R"({"s":"é","i":-3,"u":18446744073709551615,"f":1.5})"));

  for (const char* bad : {"", "{", "[1,]", "{} trailing", "nul"}) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_FALSE(parse_json(bad, &error));
    // rfind with start 0 can match just at the beginning, so a result of 0 means the error starts
    // with the prefix.
    EXPECT_EQ(error.rfind("not valid JSON: ", 0), 0u) << error;
    EXPECT_EQ(error.find("[json.exception"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace brenvar::server
