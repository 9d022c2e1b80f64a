#pragma once

// A few threads for work that would stall the event loop (reading a file the
// user dropped). At most `threads` jobs run at once and at most `max_waiting`
// wait their turn; a job beyond that is refused at once, so the caller can
// answer "busy" instead of queueing without end.

#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brenvar::server {

class BlockingPool {
 public:
  using Work = std::function<void()>;

  BlockingPool(boost::asio::io_context& io, std::size_t threads, std::size_t max_waiting);
  // Lets running jobs finish; waiting ones are dropped and their `then` never runs.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `work` on a pool thread, then `then` on the io_context. False, and
  // nothing runs, when every thread is busy and the waiting line is full.
  bool try_submit(Work work, Work then);

 private:
  struct Job {
    Work work;
    Work then;
  };
  void serve();

  boost::asio::io_context& io_;
  const std::size_t threads_;
  const std::size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> waiting_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace brenvar::server
