/*
 * Keeps the close callbacks in order of arrival, so the oldest connection is at the front and
 * evictions start there.
 */
#include "transport/keyless_connections.hpp"

#include <algorithm>
#include <utility>

namespace brenvar::server {

// With a cap of 2, a third add() closes the first connection before it returns the new ticket.
KeylessConnections::Ticket KeylessConnections::add(std::function<void()> close) {
  const Ticket ticket = next_++;
  held_.push_back({ticket, std::move(close)});
  while (held_.size() > cap_) {
    // Forgotten before it is closed: closing may call remove() for it.
    auto oldest = std::move(held_.front().close);
    held_.pop_front();
    if (oldest) oldest();
  }
  return ticket;
}

void KeylessConnections::remove(Ticket ticket) {
  auto found = std::find_if(held_.begin(), held_.end(),
                            [&](const Held& held) { return held.ticket == ticket; });
  if (found != held_.end()) held_.erase(found);
}

}  // namespace brenvar::server
