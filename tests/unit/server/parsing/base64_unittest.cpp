/*
 * Checks base64 encoding, decoding and the canonical test against fixed texts and a generated byte
 * string. Decoding accepts more than encoding produces, such as missing or surplus padding, and
 * is_canonical_base64 picks out the texts that would come back unchanged.
 */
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
  // 7 is odd, so i * 7 runs through all 256 byte values in each 256 steps. The length of 769
  // leaves one byte over, so the text ends in padding.
  for (int i = 0; i < 256 * 3 + 1; ++i) every += static_cast<char>(i * 7);
  EXPECT_EQ(base64_decode(base64_encode(every)), every);
  EXPECT_EQ(base64_decode("Zm9vYg"), "foob");  // padding may be left off
  EXPECT_EQ(base64_decode("Zm9vYmE"), "fooba");
}

TEST(Base64, RefusesAnythingButTheAlphabet) {
  // "Z" and "Zm9vY" leave a single character, whose 6 bits cannot fill a byte.
  for (const char* text : {"Zm9v!", "Zm9 v", "Zm9\nv", "Z", "Zm9vY", "Zm-_", "Zm9v\x80Zm9v", "Zg==Zg=="}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64_decode(text).has_value());
  }
}

TEST(Base64, KnowsTextThatEncodingAgainWouldGiveUnchanged) {
  struct Row {
    const char* text;
    bool canonical;
  } rows[] = {
      {"", true}, {"Zg==", true}, {"Zm8=", true}, {"Zm9v", true}, {"AP/+", true},
      {"Zg", false},       // unpadded
      {"Zm8", false},
      {"Zh==", false},     // stray bits in the last character
      {"Zm9=", false},
      {"Zg===", false},    // padding where none belongs
      {"Zm9v=", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto bytes = base64_decode(row.text);
    // Non-canonical rows must decode too: "Zh==" gives "f", which encodes as "Zg==".
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(is_canonical_base64(row.text, *bytes), row.canonical);
    EXPECT_EQ(base64_encode(*bytes) == row.text, row.canonical);
  }
}

}  // namespace
}  // namespace brenvar::server
