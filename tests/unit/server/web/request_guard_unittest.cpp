/*
 * Pairs lists of Host and Origin header values with the verdict that is_allowed_host or
 * is_allowed_origin must give for a server on kPort. The two checks part ways on an empty list: a
 * missing Host is refused, a missing Origin is accepted. A repeated header is refused by both,
 * even when each copy alone would pass.
 */
#include "web/request_guard.hpp"

#include <gtest/gtest.h>

namespace brenvar::server {
namespace {

// The accepted addresses below spell this number out in their strings, so changing it here alone
// makes those rows fail.
constexpr unsigned short kPort = 8765;

struct GuardCase {
  std::vector<std::string> values;
  bool allowed;
};

TEST(RequestGuardTest, HostMustNameThisServiceExactlyOnce) {
  const GuardCase cases[] = {
      {{"127.0.0.1:8765"}, true},
      {{"localhost:8765"}, true},
      {{"LOCALHOST:8765"}, true},
      {{"[::1]:8765"}, true},
      // DNS rebinding: a name the attacker controls that resolves to us.
      {{"127.0.0.1.evil.com:8765"}, false},
      {{"evil.com:8765"}, false},
      {{"localhost.evil.com:8765"}, false},
      {{"localhost6:8765"}, false},
      {{"2130706433:8765"}, false},
      {{"0177.0.0.1:8765"}, false},
      {{"0x7f.0.0.1:8765"}, false},
      {{"127.1:8765"}, false},
      {{"127.0.0.2:8765"}, false},
      {{"[::ffff:127.0.0.1]:8765"}, false},
      {{"127.0.0.1"}, false},
      {{"localhost"}, false},
      {{"127.0.0.1:8766"}, false},
      {{"127.0.0.1:08765"}, false},
      {{"127.0.0.1:8765."}, false},
      {{"127.0.0.1:8765 "}, false},
      {{"user@127.0.0.1:8765"}, false},
      {{""}, false},
      {{}, false},
      {{"127.0.0.1:8765", "127.0.0.1:8765"}, false},  // repeated
      {{"127.0.0.1:8765", "evil.com"}, false},
  };
  for (const auto& row : cases) {
    // Calling front() on an empty vector is undefined, so the row without values needs its own
    // label.
    SCOPED_TRACE(row.values.empty() ? "(no Host)" : row.values.front());
    EXPECT_EQ(is_allowed_host(row.values, kPort), row.allowed);
  }
}

TEST(RequestGuardTest, OriginMustBeAbsentOrThisService) {
  const GuardCase cases[] = {
      {{}, true},  // same-origin GETs and non-browser clients send none
      {{"http://127.0.0.1:8765"}, true},
      {{"http://localhost:8765"}, true},
      {{"http://[::1]:8765"}, true},
      {{"null"}, false},  // sandboxed frames and file: pages
      {{""}, false},
      {{"https://127.0.0.1:8765"}, false},
      {{"http://127.0.0.1:8766"}, false},
      {{"http://127.0.0.1"}, false},
      {{"http://evil.com"}, false},
      {{"http://127.0.0.1.evil.com:8765"}, false},
      {{"http://localhost6:8765"}, false},
      {{"http://2130706433:8765"}, false},
      {{"http://0177.0.0.1:8765"}, false},
      {{"ws://127.0.0.1:8765"}, false},
      {{"file://"}, false},
      {{"brenvar://localhost"}, false},
      {{"http://127.0.0.1:8765/"}, false},
      {{"http://127.0.0.1:8765", "http://127.0.0.1:8765"}, false},
      {{"http://127.0.0.1:8765", "http://evil.com"}, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.values.empty() ? "(no Origin)" : row.values.front());
    EXPECT_EQ(is_allowed_origin(row.values, kPort), row.allowed);
  }
}

}  // namespace
}  // namespace brenvar::server
