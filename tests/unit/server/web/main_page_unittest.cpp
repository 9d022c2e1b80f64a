/*
 * Checks how the main page is filled in and how its content security policy is built.
 * render_main_page() puts the session id, version and session record into a template, and the
 * policy then lists hashes of the finished inline scripts, which the tests recompute with
 * inline_scripts() and sha256_base64(). The remaining tests feed in ids and summaries that try to
 * end their string or script block early.
 */
#include "web/main_page.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/version.hpp"

namespace brenvar::server {
namespace {

// Mixes the cases that matter: an external script, an upper-case tag, a script with an attribute,
// and the session id both inside a script and in an HTML attribute.
const char* kTemplate = R"(<html><head>
<script src="/static/js/app.js"></script>
<SCRIPT>window.boot = '__BRENVAR_SESSION_ID__';</SCRIPT>
</head><body data-session="__BRENVAR_SESSION_ID__">
<script type="text/javascript">start();</script>
<p>v<span id="appVersion">__BRENVAR_VERSION__</span></p>
</body></html>)";

TEST(MainPageTest, FillsEverySessionIdAndHashesInlineScriptsAfterwards) {
  auto page = render_main_page(kTemplate, "abc-123", "127.0.0.1:8765");
  EXPECT_EQ(page.html.find(kSessionPlaceholder), std::string::npos);
  EXPECT_NE(page.html.find("window.boot = 'abc-123';"), std::string::npos);
  EXPECT_NE(page.html.find("data-session=\"abc-123\""), std::string::npos);
  EXPECT_EQ(page.html.find(kVersionPlaceholder), std::string::npos);
  EXPECT_NE(page.html.find("<span id=\"appVersion\">" + std::string(kVersion) + "</span>"),
            std::string::npos);

  auto scripts = inline_scripts(page.html);
  ASSERT_EQ(scripts.size(), 2u);  // the external script is not hashed
  EXPECT_EQ(scripts[0], "window.boot = 'abc-123';");
  const auto& csp = page.content_security_policy;
  for (const auto& body : scripts)
    EXPECT_NE(csp.find("'sha256-" + sha256_base64(body) + "'"), std::string::npos) << body;
  // The hash is of the text the browser runs, not of the template.
  EXPECT_EQ(csp.find(sha256_base64("window.boot = '__BRENVAR_SESSION_ID__';")), std::string::npos);

  for (const char* directive :
       {"script-src 'self'", "object-src 'none'", "frame-src 'none'", "frame-ancestors 'none'",
        "connect-src 'self' ws://127.0.0.1:8765;", "img-src 'self' data: blob:",
        "media-src 'self' data: blob:", "base-uri 'none'", "form-action 'none'"})
    EXPECT_NE(csp.find(directive), std::string::npos) << directive;
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
  // Looks at script-src alone, so it says nothing about inline styles.
  EXPECT_EQ(csp.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
}

TEST(MainPageTest, EscapesAnIdThatCouldBreakOutOfItsString) {
  // Tries each way out in turn: the quote ends the script string, </script> ends the block, and
  // the double quote ends the attribute.
  const std::string hostile = "x';alert(1);//</script><script>alert(2)</script>\"<";
  auto page = render_main_page(kTemplate, hostile, "localhost:1");
  EXPECT_EQ(page.html.find("alert(1);//"), std::string::npos);
  EXPECT_EQ(page.html.find("<script>alert(2)"), std::string::npos);
  // Every "</script>" in the page is one the template wrote.
  const auto closings = [](std::string_view text) {
    std::size_t count = 0;
    for (auto at = text.find("</script>"); at != std::string_view::npos; at = text.find("</script>", at + 1))
      ++count;
    return count;
  };
  // The search is case-sensitive, so the template's </SCRIPT> is not counted and both sides come
  // to 2.
  EXPECT_EQ(closings(page.html), closings(kTemplate));
  auto scripts = inline_scripts(page.html);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], "window.boot = '" + escape_for_page(hostile) + "';");
  EXPECT_NE(scripts[0].find(R"(x\u0027\u003balert\u00281\u0029\u003b\u002f\u002f\u003c\u002fscript\u003e)"),
            std::string::npos);
  EXPECT_EQ(page.html.find("data-session=\"x';"), std::string::npos);
}

// The session's record goes into a <script type="application/json"> block:
// whatever a summary holds, the block ends where the template ends it and
// reads back as the same record.
TEST(MainPageTest, CarriesTheSessionRecordIntactInsideItsBlock) {
  const std::string page_template =
      "<script type=\"application/json\" id=\"renderedSession\">__BRENVAR_SESSION_RECORD__</script>"
      "<script>boot('__BRENVAR_SESSION_ID__');</script>";
  // Covers closing tags in either case, a comment opener, a line separator, quotes and the
  // template's own placeholders.
  for (const std::string summary :
       {"</script><script>alert(1)</script>", "<!-- <script>", "</SCRIPT >", "a & b > c < d",
        "\u2028 \\ \"quoted\" 漢字", "__BRENVAR_SESSION_ID__ __BRENVAR_SESSION_RECORD__"}) {
    const nlohmann::json record = {{"session_id", "s-1"}, {"summary", summary}};
    auto page = render_main_page(page_template, "s-1", "localhost:1", record.dump());
    // The first "> ends the block's opening tag, and adding 2 steps over those two characters.
    const auto open = page.html.find("\">") + 2;
    // This finds the first closing tag, so one let through from the summary would cut the block
    // short and the parse below would fail.
    const auto close = page.html.find("</script>");
    const std::string block = page.html.substr(open, close - open);
    EXPECT_EQ(block.find_first_of("<>&"), std::string::npos) << summary;
    EXPECT_EQ(nlohmann::json::parse(block), record) << summary;
    // The placeholders a summary names are its own text, not filled in.
    EXPECT_NE(page.html.find("boot('s-1');"), std::string::npos);
    // The JSON block counts as an inline script too, so the template has two. A third would have
    // come from the summary.
    EXPECT_EQ(inline_scripts(page.html).size(), 2u) << summary;
  }
  // Without a session the block holds null.
  auto page = render_main_page(page_template, "", "localhost:1");
  EXPECT_NE(page.html.find(">null</script>"), std::string::npos);
}

TEST(MainPageTest, Sha256MatchesAKnownDigest) {
  // Known answer: SHA-256 of "abc".
  EXPECT_EQ(sha256_base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

}  // namespace
}  // namespace brenvar::server
