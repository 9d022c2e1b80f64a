/*
 * Expects escape_control to turn control bytes into visible escapes, short forms for line break,
 * carriage return and tab and two-digit hex for the others, and to leave other text as it is.
 */
#include "parsing/log_text.hpp"

#include <gtest/gtest.h>

namespace brenvar::server {
namespace {

TEST(LogText, EscapesEveryControlCharacterAndNothingElse) {
  // The nul case passes its length, 4, because a string built from the literal alone would stop at
  // the zero byte.
  struct Case {
    const char* title;
    std::string text;
    std::string logged;
  } cases[] = {
      {"plain", "session 42", "session 42"},
      // A session_token that would have started a forged line of its own.
      {"line break", "t\n2026-01-01 00:00:00.000 [error] forged", "t\\n2026-01-01 00:00:00.000 [error] forged"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"terminal escape", "\x1b[31mred", "\\x1b[31mred"},
      {"nul and delete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"UTF-8 passes", "專案 ✓", "專案 ✓"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(escape_control(c.text), c.logged);
  }
}

}  // namespace
}  // namespace brenvar::server
