/*
 * Checks the key that guards the local web service: how it is made, compared, carried by a request
 * and handed back as a cookie. Most of the work is done by admit(), which two tables drive with
 * fixed keys. It rewrites the request's target in place, so the expectations after the call see
 * the routed target and not the one that was sent. The caching test passes both the admission and
 * that rewritten path on to may_be_cached().
 */
#include "web/access_key.hpp"

#include <gtest/gtest.h>

#include <set>

namespace brenvar::server {
namespace {

const std::string kKey(64, 'a');
// Differs from kKey in the last character alone, so a comparison that stops early would take the
// two for equal.
const std::string kOtherKey = std::string(63, 'a') + "b";

TEST(AccessKey, IsFreshRandomHexEachRun) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    auto key = make_access_key();
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    // A set drops duplicates, so a repeated key would leave fewer than eight entries.
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 8u);
}

TEST(AccessKey, ComparesWholeKeysOnly) {
  EXPECT_TRUE(same_key(kKey, kKey));
  EXPECT_FALSE(same_key(kOtherKey, kKey));
  EXPECT_FALSE(same_key(kKey.substr(0, 63), kKey));  // a prefix
  EXPECT_FALSE(same_key(kKey + "a", kKey));
  EXPECT_FALSE(same_key("", ""));  // a service without a key admits no one
}

TEST(AccessKey, AdmitsOnlyRequestsThatCarryIt) {
  // The cookie's name carries the port. It matches the 8765 given to admit() below, which is why
  // the row naming 8766 is refused.
  const std::string good_cookie = "brenvar_key_8765=" + kKey;
  struct Case {
    const char* title;
    std::string target;
    std::vector<std::string> cookies;
    bool admitted;
    std::string routed_target;  // when admitted
    // True in the rows where the key came in the path and the target is not /health. The window's
    // probe shows its key and still gets no cookie.
    bool sets_cookie;
    // Separate from admitted: a bare /health is let in with this false, and so is a probe with a
    // stale key.
    bool key_shown;  // only then may a body be read
  } cases[] = {
      {"health is open", "/health", {}, true, "/health", false, false},
      {"health with the cookie", "/health", {good_cookie}, true, "/health", false, true},
      {"the window's probe", "/k/" + kKey + "/health", {}, true, "/health", false, true},
      {"a stale key's probe still hears health", "/k/" + kOtherKey + "/health", {}, true, "/health", false, false},
      {"main page through the key", "/k/" + kKey, {}, true, "/", true, true},
      {"main page with slash", "/k/" + kKey + "/", {}, true, "/", true, true},
      {"api through the key keeps its query", "/k/" + kKey + "/api/load-settings?lang=en", {}, true,
       "/api/load-settings?lang=en", true, true},
      {"socket through the key", "/k/" + kKey + "/ws?lang=en", {}, true, "/ws?lang=en", true, true},
      {"cookie alone", "/api/current-session", {good_cookie}, true, "/api/current-session", false, true},
      {"cookie among others", "/ws?lang=en", {"a=1; " + good_cookie + " ; b=2"}, true, "/ws?lang=en", false, true},
      {"cookie in a second header", "/", {"a=1", good_cookie}, true, "/", false, true},
      {"nothing", "/", {}, false, "", false, false},
      {"nothing on the api", "/api/load-settings", {}, false, "", false, false},
      {"nothing on static files", "/static/js/app.js", {}, false, "", false, false},
      {"nothing on the socket", "/ws?lang=en", {}, false, "", false, false},
      {"wrong key in the path", "/k/" + kOtherKey + "/", {}, false, "", false, false},
      {"empty key in the path", "/k//", {}, false, "", false, false},
      {"key in the query", "/?k=" + kKey, {}, false, "", false, false},
      {"key elsewhere in the path", "/static/k/" + kKey, {}, false, "", false, false},
      {"wrong key in the cookie", "/", {"brenvar_key_8765=" + kOtherKey}, false, "", false, false},
      {"cookie of another port", "/", {"brenvar_key_8766=" + kKey}, false, "", false, false},
      {"cookie name as a prefix", "/", {"xbrenvar_key_8765=" + kKey}, false, "", false, false},
      {"health under another path", "/api/../health", {}, false, "", false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Not const, because admit() strips the key from the target: "/k/aaa.../ws?lang=en" becomes
    // "/ws?lang=en".
    HttpRequest request{"GET", c.target, {{"Host", "127.0.0.1:8765"}}, ""};
    // One header for each entry, so a row with two entries sends two Cookie headers, while "a=1;
    // ..." packs several cookies into one.
    for (auto& cookie : c.cookies) request.headers.emplace_back("Cookie", cookie);
    auto admission = admit(request, kKey, 8765);
    EXPECT_EQ(!admission.refusal, c.admitted);
    if (admission.refusal) {
      EXPECT_EQ(admission.refusal->status, 401);
      EXPECT_NE(admission.refusal->body.find("mcp-brenvar-desktop"), std::string::npos);
      // The refusal goes to a caller who did not show the key, so its text must not reveal it.
      EXPECT_EQ(admission.refusal->body.find(kKey), std::string::npos);
      continue;
    }
    EXPECT_EQ(request.target, c.routed_target);
    EXPECT_EQ(admission.set_cookie, c.sets_cookie);
    EXPECT_EQ(admission.key_shown, c.key_shown);
  }
}

TEST(AccessKey, CookieIsHiddenFromScriptsAndOtherSites) {
  // HttpOnly keeps page scripts from reading the cookie, SameSite=Strict keeps browsers from
  // sending it with requests that other sites start, and Path=/ makes it go along to every route.
  EXPECT_EQ(access_cookie(kKey, 8765),
            "brenvar_key_8765=" + kKey + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(access_path(kKey), "/k/" + kKey);
}

TEST(AccessKey, LetsOnlyStaticFilesFetchedWithTheCookieBeCached) {
  const std::string good_cookie = "brenvar_key_8765=" + kKey;
  struct Case {
    // "/staticfile" is here because a prefix check without the closing slash would take it for a
    // static file.
    std::string target;
    std::vector<std::string> cookies;
    bool cacheable;
  } cases[] = {
      {"/static/js/app.js", {good_cookie}, true},
      {"/static/css/styles.css", {good_cookie}, true},
      // Through the keyed address the cache would keep the key in its address.
      {"/k/" + kKey + "/static/js/app.js", {}, false},
      {"/k/" + kKey + "/static/js/app.js", {good_cookie}, false},
      {"/", {good_cookie}, false},
      {"/api/translations", {good_cookie}, false},
      {"/api/current-session", {good_cookie}, false},
      {"/staticfile", {good_cookie}, false},
      {"/static/js/app.js", {}, false},  // refused: never reaches a cache
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.target);
    HttpRequest request{"GET", c.target, {}, ""};
    for (const auto& cookie : c.cookies) request.headers.emplace_back("Cookie", cookie);
    const auto admission = admit(request, kKey, 8765);
    // After admit() a keyed static address has the same path as a plain one, so the path alone
    // cannot decide. The admission has to tell how the key arrived.
    EXPECT_EQ(may_be_cached(admission, request.path()), c.cacheable);
  }
}

}  // namespace
}  // namespace brenvar::server
