#include "transport/keyless_connections.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brenvar::server {
namespace {

// Connections 1..n are added in order; `closed` lists those evicted.
TEST(KeylessConnections, ClosesTheOldestPastTheCapAndForgetsThoseThatShowTheKey) {
  std::vector<int> closed;
  KeylessConnections held(3);
  std::vector<KeylessConnections::Ticket> tickets;
  auto add = [&](int name) { tickets.push_back(held.add([&, name] { closed.push_back(name); })); };

  for (int name = 1; name <= 3; ++name) add(name);
  EXPECT_EQ(closed, std::vector<int>{});
  add(4);
  EXPECT_EQ(closed, std::vector<int>{1});

  // The window's connection shows the key: it is no longer at risk.
  held.remove(tickets[1]);
  add(5);
  EXPECT_EQ(closed, std::vector<int>{1});
  add(6);
  EXPECT_EQ(closed, (std::vector<int>{1, 3}));

  held.remove(tickets[0]);  // evicted already: nothing happens
  held.remove(tickets[1]);  // removed already
  EXPECT_EQ(held.size(), 3u);
}

// Closing a connection ends its session, which removes itself: the list must
// already have let go of it.
TEST(KeylessConnections, AnEvictedConnectionMayRemoveItselfWhileClosing) {
  KeylessConnections held(1);
  KeylessConnections::Ticket first = 0;
  int closes = 0;
  first = held.add([&] {
    ++closes;
    held.remove(first);
  });
  held.add([&] { ++closes; });
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(held.size(), 1u);
}

}  // namespace
}  // namespace brenvar::server
