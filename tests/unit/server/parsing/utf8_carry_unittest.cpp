#include "parsing/utf8_carry.hpp"

#include <gtest/gtest.h>

namespace brenvar::server {
namespace {

// "命令" is two three-byte characters; "😀" one four-byte character.
TEST(Utf8CarryTest, NeverCutsACharacterAcrossPieces) {
  const std::string text = "ok 命令 😀!";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    Utf8Carry carry;
    std::string first = carry.take(std::string_view(text).substr(0, cut));
    std::string second = carry.take(std::string_view(text).substr(cut));
    EXPECT_EQ(first + second + carry.flush(), text);
    // The first piece ends on a character boundary, holding back at most
    // the three bytes of an unfinished character.
    EXPECT_EQ(text.compare(0, first.size(), first), 0);
    EXPECT_LE(cut - first.size(), 3u);
    if (first.size() < text.size()) {
      EXPECT_NE(static_cast<unsigned char>(text[first.size()]) & 0xC0, 0x80);
    }
  }
}

TEST(Utf8CarryTest, InvalidBytesAreNotHeldForever) {
  Utf8Carry carry;
  EXPECT_EQ(carry.take("a\xff"), "a\xff");  // not a lead byte: passed on
  EXPECT_EQ(carry.take("\xe5\x91"), "");    // an unfinished character waits
  EXPECT_EQ(carry.flush(), "\xe5\x91");     // and comes out at the end
}

}  // namespace
}  // namespace brenvar::server
