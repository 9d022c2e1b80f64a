// Which origins get the bridge, which links leave for the system's handler,
// and where the main window may go.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/link_rule.hpp"
#include "core/origin_policy.hpp"

namespace brenvar {
namespace {

BackendAddress fixed(std::string url) {
  return [url = std::move(url)] { return url; };
}

TEST(OriginAdmitted, OnlyTheAppAndTheBackendsExactOrigin) {
  constexpr const char* kBackend = "http://127.0.0.1:8765/k/secret";
  struct Case {
    const char* url;
    const char* backend;
    bool admitted;
  } cases[] = {
      {"http://127.0.0.1:8765/", kBackend, true},
      {"http://127.0.0.1:8765/static/app.js?x=1#y", kBackend, true},  // paths are not compared
      {"http://127.0.0.1:8765/k/other", kBackend, true},
      {"brenvar://localhost/", kBackend, true},
      {"brenvar://localhost/index.html", kBackend, true},
      // Other services on the machine are not the backend.
      {"http://127.0.0.1:8766/", kBackend, false},
      {"http://127.0.0.1:1/x", kBackend, false},
      {"http://127.0.0.1/", kBackend, false},
      {"http://localhost:8765/", kBackend, false},  // may resolve to ::1, another listener
      {"http://[::1]:8765/", kBackend, false},
      {"https://127.0.0.1:8765/", kBackend, false},
      {"http://127.0.0.2:8765/", kBackend, false},
      {"http://127.0.0.1.example.com:8765/", kBackend, false},
      {"http://127.0.0.1:8765@evil.example/", kBackend, false},  // user info, the host is evil.example
      {"http://evil.example/?http://127.0.0.1:8765/", kBackend, false},
      {"ws://127.0.0.1:8765/", kBackend, false},
      {"brenvar://evil/", kBackend, false},
      {"brenvarx://localhost/", kBackend, false},
      {"file:///home/user/index.html", kBackend, false},
      {"about:blank", kBackend, false},
      {"data:text/html,<p>x</p>", kBackend, false},
      {"", kBackend, false},
      {"127.0.0.1:8765", kBackend, false},
      // The backend's own spelling and port decide.
      {"http://LOCALHOST:9000/x", "http://localhost:9000", true},
      {"http://127.0.0.1:9000/x", "http://localhost:9000", false},
      {"http://127.0.0.1/", "http://127.0.0.1", true},  // both on the default port 80
      {"http://127.0.0.1:80/", "http://127.0.0.1/", true},
      // A backend elsewhere may be shown but gets no bridge.
      {"http://192.168.1.20:8765/", "http://192.168.1.20:8765", false},
      {"https://127.0.0.1:8765/", "https://127.0.0.1:8765", false},
      {"http://127.0.0.1:8765/", "", false},
      {"http://127.0.0.1:8765/", "not a url", false},
      {"brenvar://localhost/index.html", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " with the backend at " + c.backend);
    EXPECT_EQ(origin_admitted(c.url, c.backend), c.admitted);
  }
}

TEST(OriginAdmitted, TheWindowsBackendIsTheDefaultUnlessAWebUrlIsConfigured) {
  struct Case {
    std::optional<std::string> configured;
    const char* backend;
  } cases[] = {
      {std::nullopt, "http://127.0.0.1:8765"},
      {"", "http://127.0.0.1:8765"},
      {"localhost:9000", "http://127.0.0.1:8765"},
      {"http://localhost:9000/k/s", "http://localhost:9000/k/s"},
      {" http://127.0.0.1:9000\n", "http://127.0.0.1:9000"},  // trimmed, as the loading page's redirect is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured.value_or("(unset)"));
    EXPECT_EQ(window_backend_url(c.configured), c.backend);
  }
  // The engine's patterns cannot name a port: the native side checks that.
  EXPECT_EQ(bridge_script_patterns("http://127.0.0.1:8765/k/s"),
            (std::vector<std::string>{"brenvar://localhost/*", "http://127.0.0.1/*"}));
  EXPECT_EQ(bridge_script_patterns("http://localhost:9000"),
            (std::vector<std::string>{"brenvar://localhost/*", "http://localhost/*"}));
  EXPECT_EQ(bridge_script_patterns("https://feedback.example:8443/"),
            (std::vector<std::string>{"brenvar://localhost/*"}));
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
      {K::Other, "https://feedback.example:8443/session", V::Allow},  // the backend address
      // No link moves the window, not even to the backend's own pages.
      {K::LinkClick, "https://feedback.example:8443/other", V::Block},
      {K::LinkClick, "https://feedback.example:8443/session", V::Block},
      {K::LinkClick, "https://feedback.example:8443/session?x=1", V::Block},
      {K::LinkClick, "https://feedback.example:8443/session#part", V::Block},
      {K::LinkClick, "https://feedback.example:8443/static/icon.svg", V::Block},
      // A reload or the loading page's hand-over is no link.
      {K::Other, "https://feedback.example:8443/session?lang=en", V::Allow},
      // Links elsewhere go to the system's handler when the rule admits them.
      {K::LinkClick, "https://example.com/docs", V::OpenExternally},
      {K::LinkClick, "mailto:someone@example.com", V::OpenExternally},
      {K::LinkClick, "https://feedback.example:9999/", V::OpenExternally},  // another port, another origin
      // Local services are links like any other: the window stays on the page.
      {K::LinkClick, "http://localhost:9/page", V::OpenExternally},
      {K::LinkClick, "http://127.0.0.1:8765/", V::OpenExternally},
      {K::FormSubmission, "http://127.0.0.1:1/submit", V::Block},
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
  const NavigationPolicy policy(fixed("https://feedback.example:8443/session"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(policy.decide(c.kind, c.target), c.verdict);
  }
}

// The page's exports are links to data it made (blob: addresses of its own
// origin): saved as files, which the window once dropped as unknown links.
TEST(NavigationPolicy, SavesLinksToThePagesOwnDataAsDownloads) {
  using K = NavigationKind;
  using V = NavigationVerdict;
  struct Case {
    K kind;
    const char* target;
    const char* backend;
    V verdict;
  } cases[] = {
      {K::LinkClick, "blob:http://127.0.0.1:8765/5b0c7a1e-1f2d-4c1a-9a55-0e6b2b6f0c11", "http://127.0.0.1:8765/k/s", V::Download},
      {K::LinkClick, "blob:brenvar://localhost/5b0c7a1e", "http://127.0.0.1:8765", V::Download},
      // A backend elsewhere has no bridge, but its exports are saved all the same.
      {K::LinkClick, "blob:https://feedback.example:8443/5b0c", "https://feedback.example:8443/session", V::Download},
      // Data of another origin, or of none, is not the page's.
      {K::LinkClick, "blob:http://127.0.0.1:8766/5b0c", "http://127.0.0.1:8765", V::Block},
      {K::LinkClick, "blob:http://localhost:8765/5b0c", "http://127.0.0.1:8765", V::Block},
      {K::LinkClick, "blob:null/5b0c", "http://127.0.0.1:8765", V::Block},
      {K::LinkClick, "blob:", "http://127.0.0.1:8765", V::Block},
      // Only a link saves: a frame may still show the page's data, and a
      // second window is never opened.
      {K::Other, "blob:http://127.0.0.1:8765/5b0c", "http://127.0.0.1:8765", V::Allow},
      {K::NewWindow, "blob:http://127.0.0.1:8765/5b0c", "http://127.0.0.1:8765", V::Block},
      {K::FormSubmission, "blob:http://127.0.0.1:8765/5b0c", "http://127.0.0.1:8765", V::Block},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " with the backend at " + c.backend);
    EXPECT_EQ(NavigationPolicy(fixed(c.backend)).decide(c.kind, c.target), c.verdict);
  }
}

TEST(NavigationPolicy, MainFrameShowsOnlyAdmittedPagesAndTheBackend) {
  struct Case {
    const char* url;
    bool shows;
  } cases[] = {
      {"brenvar://localhost/index.html", true},
      {"http://127.0.0.1:8765/", false},        // a local service, not the backend
      {"http://192.168.1.20:8765/", true},      // the backend's main page
      {"http://192.168.1.20:8765/x", false},    // its origin, but not its main page
      {"http://192.168.1.20:8766/", false},
      {"https://192.168.1.20:8765/", false},
      {"about:blank", true},
      {"https://example.com/", false},
      {"http://127.0.0.2:8765/", false},
      {"data:text/html,hi", false},
      {"file:///etc/passwd", false},
  };
  const NavigationPolicy remote(fixed("http://192.168.1.20:8765"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(remote.main_frame_may_show(c.url), c.shows);
  }
  const NavigationPolicy local(fixed("http://127.0.0.1:8765/k/secret"));
  for (const char* url : {"http://127.0.0.1:8765/", "http://127.0.0.1:8765/?lang=en", "http://127.0.0.1:8765/index.html",
                          "http://127.0.0.1:8765/k/secret", "http://127.0.0.1:8765/k/secret/?x=1#top",
                          "about:blank"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(local.main_frame_may_show(url));
  }
  // Only the main page: the backend's files and answers never fill the window.
  for (const char* url : {"http://127.0.0.1:8766/", "http://localhost:8765/", "http://localhost:1/",
                          "http://127.0.0.1:8765/static/x.js", "http://127.0.0.1:8765/static/icon.svg",
                          "http://127.0.0.1:8765/api/load-settings", "http://127.0.0.1:8765/k/secret/health"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(local.main_frame_may_show(url));
  }
}

// A window started before any server belongs to the default address; the
// server that then starts on another port names itself in the address file,
// and the loading page sends the window there.
TEST(NavigationPolicy, FollowsTheAddressTheShellHandsOutNow) {
  std::optional<std::string> address_file;  // what the shell's reader gives
  const NavigationPolicy policy(window_backend_address([&] { return address_file; }));
  const char* moved = "http://127.0.0.1:40123/k/secret";

  EXPECT_TRUE(policy.main_frame_may_show("http://127.0.0.1:8765/"));
  EXPECT_EQ(policy.decide(NavigationKind::Other, moved), NavigationVerdict::Allow);  // maybe a frame
  EXPECT_FALSE(policy.main_frame_may_show(moved));
  EXPECT_EQ(policy.decide(NavigationKind::LinkClick, moved), NavigationVerdict::OpenExternally);

  address_file = moved;
  EXPECT_TRUE(policy.main_frame_may_show(moved));
  EXPECT_FALSE(policy.main_frame_may_show("http://127.0.0.1:40123/static/app.js"));
  EXPECT_EQ(policy.decide(NavigationKind::LinkClick, moved), NavigationVerdict::Block);
  EXPECT_EQ(policy.decide(NavigationKind::Other, moved), NavigationVerdict::Allow);
  // The old address is another local service now.
  EXPECT_FALSE(policy.main_frame_may_show("http://127.0.0.1:8765/"));
  EXPECT_EQ(policy.decide(NavigationKind::LinkClick, "http://127.0.0.1:8765/"),
            NavigationVerdict::OpenExternally);

  // The server stopped and removed its file: back to the default.
  address_file.reset();
  EXPECT_FALSE(policy.main_frame_may_show(moved));
  EXPECT_TRUE(policy.main_frame_may_show("http://127.0.0.1:8765/"));
}

}  // namespace
}  // namespace brenvar
