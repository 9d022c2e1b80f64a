#include "parsing/base64.hpp"

#include <gtest/gtest.h>

namespace brenvar::server {
namespace {

TEST(Base64, EncodesAndDecodesEveryLengthAndByte) {
  struct Row {
    std::string bytes;
    const char* text;
  } rows[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(base64_encode(row.bytes), row.text);
    EXPECT_EQ(base64_decode(row.text), row.bytes);
  }
  std::string every;
  for (int i = 0; i < 256 * 3 + 1; ++i) every += static_cast<char>(i * 7);
  EXPECT_EQ(base64_decode(base64_encode(every)), every);
  EXPECT_EQ(base64_decode("Zm9vYg"), "foob");  // padding may be left off
  EXPECT_EQ(base64_decode("Zm9vYmE"), "fooba");
}

TEST(Base64, RefusesAnythingButTheAlphabet) {
  for (const char* text : {"Zm9v!", "Zm9 v", "Zm9\nv", "Z", "Zm9vY", "Zm-_", "Zm9v\x80Zm9v", "Zg==Zg=="}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64_decode(text).has_value());
  }
}

}  // namespace
}  // namespace brenvar::server
