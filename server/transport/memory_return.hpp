#pragma once

// The server waits most of the day between answers. The memory a large
// exchange used (a whole history saved or loaded, a page's answer with
// pictures) is freed when the exchange ends, but the allocator keeps the
// freed pages for later, so without this the server would stay as large as
// its largest exchange, and grow with the kept history.

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>

namespace brenvar::server {

// An exchange that moved at least this much is worth giving memory back for.
inline constexpr std::size_t kLargeExchangeBytes = 64 * 1024;

// Gives the allocator's free pages back to the system once the handler that
// calls it has returned (and the exchange's buffers with it). Calls made
// before that happens are served by one pass.
void return_free_memory_soon(const boost::asio::any_io_executor& executor);

}  // namespace brenvar::server
