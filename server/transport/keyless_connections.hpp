#pragma once

// The connections that have not yet shown the access key. Anyone on the
// machine may open them, so they are capped: past the cap the oldest is
// closed. The window's own connection shows the key in its first request,
// so it leaves this list within a moment and a flood of idle or half-sent
// connections cannot keep it out.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>

namespace brenvar::server {

class KeylessConnections {
 public:
  // Far below the usual descriptor limit, with room for the page's own
  // connections, the database and the commands' pipes.
  static constexpr std::size_t kDefaultCap = 64;

  explicit KeylessConnections(std::size_t cap = kDefaultCap) : cap_(cap) {}

  using Ticket = std::uint64_t;
  // Takes a new connection; `close` ends it when it is evicted. The oldest
  // connections are closed (and forgotten) while more than the cap are held.
  Ticket add(std::function<void()> close);
  // The connection showed the key, or ended. A ticket already gone is ignored.
  void remove(Ticket ticket);
  std::size_t size() const { return held_.size(); }

 private:
  struct Held {
    Ticket ticket;
    std::function<void()> close;
  };
  std::size_t cap_;
  Ticket next_ = 1;
  std::list<Held> held_;
};

}  // namespace brenvar::server
