#include "transport/memory_return.hpp"

#include <atomic>
#include <boost/asio/post.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace brenvar::server {

namespace {
std::atomic<bool> pass_pending{false};
}  // namespace

void return_free_memory_soon(const boost::asio::any_io_executor& executor) {
#if defined(__GLIBC__)
  if (pass_pending.exchange(true)) return;
  boost::asio::post(executor, [] {
    pass_pending = false;
    // Every arena: pictures are decoded and answers parsed on other threads.
    malloc_trim(0);
  });
#else
  (void)executor;
#endif
}

}  // namespace brenvar::server
