// The policy of the shell's own pages: fixed text, inline-script hashes and a
// fresh style nonce per response.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/asset_store.hpp"
#include "core/content_security_policy.hpp"
#include "platform/bridge_scripts.hpp"

namespace brenvar {
namespace {

// The result is a complete policy source, with the single quotes and the algorithm prefix
// included, so it can go into script-src as it is.
TEST(ScriptHash, IsBase64OfSha256) {
  // Known SHA-256 digests.
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // A digest of 32 bytes gives 44 base64 characters, the last one padding.
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(ExtendPolicy, AddsHashesToScriptsAndTheNonceToStyles) {
  // These are not real digests: the function inserts the sources it is given, in their order,
  // without checking them.
  const std::vector<std::string> hashes = {"'sha256-AAA='", "'sha256-BBB='"};
  // The additions go to the end of their own directive, before its semicolon, and the other
  // directives stay unchanged.
  EXPECT_EQ(extend_policy(kBasePolicy, hashes, "N0nce"),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' 'sha256-AAA=' "
            "'sha256-BBB='; style-src 'self' 'unsafe-inline' 'nonce-N0nce'; img-src 'self' data: "
            "blob:; connect-src 'self' ws: wss: http: https:; font-src 'self' data:;");
  // Spells out the fixed text, so that a change to the base policy has to be made here on purpose.
  EXPECT_EQ(kBasePolicy,
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self' ws: wss: http: https:; "
            "font-src 'self' data:;");
}

// Expects the script texts in document order. A script with a src attribute is left out even when
// the attribute has no value, and a script that is never closed gives nothing.
TEST(InlineScripts, FindsScriptTextButNotExternalScripts) {
  struct Case {
    const char* title;
    const char* html;
    std::vector<std::string> scripts;
  };
  // The line break row matters for hashing: an HTML parser turns "\r\n" and a lone "\r" into "\n"
  // before the browser hashes the script, so a hash over the raw text would not match.
  const std::vector<Case> cases = {
      {"one inline", "<body><script>go();</script></body>", {"go();"}},
      {"attributes and case", "<SCRIPT type=\"text/javascript\">a()</Script >", {"a()"}},
      {"src skipped", "<script src=\"x.js\"></script><script>b()</script>", {"b()"}},
      {"src without quotes or value", "<script defer src=x.js></script><script async src></script>", {}},
      {"data-src is not src", "<script data-src=\"x\">c()</script>", {"c()"}},
      {"line breaks as the parser sees them", "<script>\r\nd()\r</script>", {"\nd()\n"}},
      {"not a script tag", "<scripts>e()</scripts><script>f()</script>", {"f()"}},
      {"unterminated", "<script>g()", {}},
      {"none", "<p>no scripts</p>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(inline_scripts(c.html), c.scripts);
  }
}

TEST(Nonce, IsFreshAndBase64) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string nonce = fresh_nonce();
    // 22 characters and two of padding are the base64 form of 16 bytes.
    EXPECT_TRUE(std::regex_match(nonce, std::regex("[A-Za-z0-9+/]{22}==")));
    seen.insert(nonce);
  }
  // A set drops repeats, so 50 entries mean that no nonce came up twice.
  EXPECT_EQ(seen.size(), 50u);
}

// The real loading page as served: its inline script and the injected bridge
// script are hashed, and the style element gets the response's nonce.
TEST(LoadingPagePolicy, CarriesHashesAndTheNonce) {
  const auto page = AssetStore::embedded().find("/index.html");
  ASSERT_TRUE(page.has_value());
  ASSERT_NE(page->body.find(kStyleNoncePlaceholder), std::string::npos)
      << "the loading page's style element must carry the nonce placeholder";

  // The inline script, cut out independently of the code under test.
  std::smatch match;
  // The class [\s\S] is needed because a dot does not match line breaks in this regex syntax, and
  // the lazy star stops at the first closing tag.
  ASSERT_TRUE(std::regex_search(page->body, match, std::regex("<script>([\\s\\S]*?)</script>")));
  // This script is not part of the page's HTML, so its text has to be handed over separately to be
  // hashed.
  const std::vector<std::string> injected = {std::string(page_world_script())};
  const PagePolicy policy(page->body, injected);

  const SecuredPage first = policy.render(page->body, "Zmlyc3Q=");
  // The page's own script comes first and the injected one second. Comparing the whole policy also
  // means that a second inline script in the page would fail here, since it would add a hash.
  EXPECT_EQ(first.policy,
            extend_policy(kBasePolicy,
                          std::vector<std::string>{script_hash_source(match[1].str()),
                                                   script_hash_source(page_world_script())},
                          "Zmlyc3Q="));
  EXPECT_EQ(first.html.find(kStyleNoncePlaceholder), std::string::npos);
  EXPECT_NE(first.html.find("<style nonce=\"Zmlyc3Q=\">"), std::string::npos);

  // Renders again from the same object: the new nonce must replace the first one entirely, so
  // nothing of an earlier response may be kept.
  const SecuredPage second = policy.render(page->body, "c2Vjb25k");
  EXPECT_NE(second.policy.find("'nonce-c2Vjb25k'"), std::string::npos);
  EXPECT_EQ(second.policy.find("Zmlyc3Q="), std::string::npos);
}

}  // namespace
}  // namespace brenvar
