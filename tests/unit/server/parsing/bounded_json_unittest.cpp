#include "parsing/bounded_json.hpp"

#include <gtest/gtest.h>

namespace brenvar::server {
namespace {

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

TEST(BoundedJson, DepthAtTheLimitIsAcceptedAndBeyondRefused) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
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
      EXPECT_EQ(error, "the JSON is nested deeper than 64 levels");
    }
  }
}

TEST(BoundedJson, ParsesLikeTheLibraryAndExplainsSyntaxErrors) {
  const auto value = parse_json(R"({"s":"\u00e9","i":-3,"u":18446744073709551615,"f":1.5})");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, nlohmann::json::parse(R"({"s":"é","i":-3,"u":18446744073709551615,"f":1.5})"));

  for (const char* bad : {"", "{", "[1,]", "{} trailing", "nul"}) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_FALSE(parse_json(bad, &error));
    EXPECT_EQ(error.rfind("not valid JSON: ", 0), 0u) << error;
    EXPECT_EQ(error.find("[json.exception"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace brenvar::server
