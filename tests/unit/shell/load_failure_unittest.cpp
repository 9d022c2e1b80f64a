// Which failed loads take the window to the loading page that waits for the
// backend, instead of the engine's error page.
#include "core/load_failure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brenvar {
namespace {

TEST(PageAfterFailedLoad, OnlyRealFailuresOfWebPages) {
  constexpr auto kWaiting = kBackendUnreachablePageUrl;
  struct Case {
    const char* url;
    LoadEnd end;
    bool replaced;
  } cases[] = {
      {"http://127.0.0.1:8765/", LoadEnd::Failed, true},  // nothing listens there
      {"http://127.0.0.1:8765/?session=abc", LoadEnd::Failed, true},
      {"http://localhost:9123/", LoadEnd::Failed, true},
      {"https://backend.example:8443/", LoadEnd::Failed, true},  // MCP_WEB_URL may be anywhere
      // A newer load took over (the set-up step's navigation replaces the
      // loading page): no failure to show.
      {"http://127.0.0.1:8765/", LoadEnd::Cancelled, false},
      // The navigation policy refused the response on purpose.
      {"http://127.0.0.1:8765/download.zip", LoadEnd::StoppedByPolicy, false},
      // Our own page failing again would loop.
      {"brenvar://localhost/index.html", LoadEnd::Failed, false},
      {"brenvar://localhost/index.html?backend=unreachable", LoadEnd::Failed, false},
      {"about:blank", LoadEnd::Failed, false},
      {"file:///etc/passwd", LoadEnd::Failed, false},
      {"", LoadEnd::Failed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto page = page_after_failed_load(c.url, c.end);
    EXPECT_EQ(page.value_or("(the engine's own handling)"),
              c.replaced ? std::string(kWaiting) : "(the engine's own handling)");
  }
}

}  // namespace
}  // namespace brenvar
