/*
 * Feeds byte chunks to a LineSplitter and checks which lines reach its first callback and how
 * often its second reports an oversized line. Each table row goes through split() with a fresh
 * splitter and a cap of 8, so no partial line carries over between rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_splitter.hpp"

namespace brenvar::mcp {
namespace {

struct Collected {
  std::vector<std::string> lines;
  int oversized = 0;
};

// Copies each string_view into a std::string, so the result does not depend on how long the view
// stays valid. Without finish an unterminated tail goes unreported: "ab", "c", "d\ne" gives just
// "abcd".
Collected split(const std::vector<std::string>& chunks, std::size_t cap, bool finish) {
  Collected out;
  LineSplitter splitter(
      cap, [&](std::string_view line) { out.lines.emplace_back(line); }, [&] { ++out.oversized; });
  for (const auto& chunk : chunks) splitter.feed(chunk);
  if (finish) splitter.finish();
  return out;
}

TEST(McpLineSplitterTest, SplitsChunksIntoLines) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool finish;
    std::vector<std::string> lines;
    int oversized;
  };
  // The cap leaves out the line break: "12345678\n" passes with 8, while nine digits count as
  // oversized.
  const Case cases[] = {
      {"one chunk, two lines", {"a\nb\n"}, false, {"a", "b"}, 0},
      {"line across chunks", {"ab", "c", "d\ne"}, false, {"abcd"}, 0},
      {"empty lines are kept", {"\n\nx\n"}, false, {"", "", "x"}, 0},
      {"last line without break counts at the end", {"a\nlast"}, true, {"a", "last"}, 0},
      {"nothing pending at the end", {"a\n"}, true, {"a"}, 0},
      {"line of exactly the cap", {"12345678\n"}, false, {"12345678"}, 0},
      // An oversized line is skipped to its end; the next line is intact.
      {"oversized then normal", {"123456789\nok\n"}, false, {"ok"}, 1},
      {"oversized across chunks", {"12345", "6789", "abc\nok\n"}, false, {"ok"}, 1},
      {"oversized partial then normal", {"1234", "56789", "\nok\n"}, false, {"ok"}, 1},
      {"oversized at the end", {"ok\n123456789"}, true, {"ok"}, 1},
      {"two oversized lines", {"123456789\n123456789\n"}, false, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Collected out = split(c.chunks, 8, c.finish);
    EXPECT_EQ(out.lines, c.lines);
    EXPECT_EQ(out.oversized, c.oversized);
  }
}

}  // namespace
}  // namespace brenvar::mcp
