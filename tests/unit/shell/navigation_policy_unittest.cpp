// Which origins get the bridge, which links leave for the system's handler,
// and where the main window may go.
#include <gtest/gtest.h>

#include <string>

#include "core/link_rule.hpp"
#include "core/origin_policy.hpp"

namespace brenvar {
namespace {

TEST(OriginAdmitted, OnlyTheAppAndPlainHttpLoopbackNames) {
  struct Case {
    const char* url;
    bool admitted;
  } cases[] = {
      {"http://127.0.0.1:1/x", true},
      {"http://localhost:65535/", true},
      {"http://127.0.0.1:8765/", true},
      {"http://127.0.0.1/", true},  // no port written: still "any port"
      {"http://LOCALHOST:8765/static/app.js?x=1#y", true},
      {"brenvar://localhost/", true},
      {"brenvar://localhost/index.html", true},
      {"https://127.0.0.1:8765/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://127.0.0.2:8765/", false},
      {"http://localhost.example.com:8765/", false},
      {"http://127.0.0.1:8765@evil.example/", false},  // user info, the host is evil.example
      {"http://evil.example/?http://127.0.0.1:1/", false},
      {"http://[::1]:8765/", false},
      {"ws://127.0.0.1:8765/", false},
      {"brenvar://evil/", false},
      {"brenvarx://localhost/", false},
      {"file:///home/user/index.html", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"", false},
      {"127.0.0.1:8765", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(origin_admitted(c.url), c.admitted);
  }
}

TEST(LinkRule, OpensMailTelephoneAndWebLinksOnly) {
  struct Case {
    const char* target;
    bool opens;
  } cases[] = {
      {"https://example.com/docs", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+123456", false},           // "\w+" needs a word character right after "tel:"
      {"tel:0123456", true},
      {"https://", false},
      {"https://x", false},             // the pattern wants one more character after the host's first
      {"https://-evil", false},
      {"HTTPS://example.com", false},   // the pattern is case-sensitive
      {"file:///etc/passwd", false},
      {"smb://server/share", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"-version", false},              // would read as an option to a launcher
      {"--help https://example.com", false},
      {" https://example.com", false},
      {"ftp://example.com", false},
      {"https://example.com/\nrm -rf", false},  // a line break hides a second line from "^"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(link_may_open(c.target), c.opens);
  }
}

TEST(NavigationPolicy, KeepsTheWindowOnItsOwnPagesAndTheBackend) {
  using K = NavigationKind;
  using V = NavigationVerdict;
  struct Case {
    K kind;
    const char* target;
    V verdict;
  } cases[] = {
      {K::Other, "brenvar://localhost/index.html", V::Allow},
      {K::Other, "http://127.0.0.1:8765/", V::Allow},
      {K::LinkClick, "http://localhost:9/page", V::Allow},
      {K::FormSubmission, "http://127.0.0.1:1/submit", V::Allow},
      {K::Other, "https://feedback.example:8443/session", V::Allow},  // the backend address
      {K::LinkClick, "https://feedback.example:8443/other", V::Allow},
      // Links elsewhere go to the system's handler when the rule admits them.
      {K::LinkClick, "https://example.com/docs", V::OpenExternally},
      {K::LinkClick, "mailto:someone@example.com", V::OpenExternally},
      {K::LinkClick, "https://feedback.example:9999/", V::OpenExternally},  // another port, another origin
      {K::LinkClick, "file:///etc/passwd", V::Block},
      {K::LinkClick, "smb://server/share", V::Block},
      {K::LinkClick, "data:text/html,x", V::Block},
      {K::NewWindow, "https://example.com/", V::OpenExternally},
      {K::NewWindow, "http://127.0.0.1:8765/", V::OpenExternally},  // never a second window, even of our own pages
      {K::NewWindow, "file:///etc/passwd", V::Block},
      {K::NewWindow, "-rf", V::Block},
      {K::FormSubmission, "https://example.com/collect", V::Block},
      // Other requests may be an iframe's: allowed for web schemes here, and
      // stopped for the main frame when its response arrives.
      {K::Other, "https://example.com/", V::Allow},
      {K::Other, "http://127.0.0.2:8765/", V::Allow},
      {K::Other, "file:///etc/passwd", V::Block},
      {K::Other, "smb://server/share", V::Block},
      {K::Other, "javascript:alert(1)", V::Block},
      {K::Other, "brenvar://elsewhere/index.html", V::Block},
  };
  const NavigationPolicy policy("https://feedback.example:8443/session");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(policy.decide(c.kind, c.target), c.verdict);
  }
}

TEST(NavigationPolicy, MainFrameShowsOnlyAdmittedPagesAndTheBackend) {
  struct Case {
    const char* url;
    bool shows;
  } cases[] = {
      {"brenvar://localhost/index.html", true},
      {"http://127.0.0.1:8765/", true},
      {"http://192.168.1.20:8765/x", true},     // the backend's origin
      {"http://192.168.1.20:8766/", false},
      {"https://192.168.1.20:8765/", false},
      {"about:blank", true},
      {"https://example.com/", false},
      {"http://127.0.0.2:8765/", false},
      {"data:text/html,hi", false},
      {"file:///etc/passwd", false},
  };
  const NavigationPolicy policy("http://192.168.1.20:8765");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(policy.main_frame_may_show(c.url), c.shows);
  }
}

}  // namespace
}  // namespace brenvar
