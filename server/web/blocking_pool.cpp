/*
 * Runs blocking jobs on a fixed set of threads and posts each job's `then` back to the io_context.
 * One mutex guards the queue, the running count and the stop flag, and is released while a job
 * works. The io_context must outlive the pool, as the workers post to it.
 */
#include "web/blocking_pool.hpp"

#include <boost/asio/post.hpp>

namespace brenvar::server {

BlockingPool::BlockingPool(boost::asio::io_context& io, std::size_t threads,
                           std::size_t max_waiting)
    : io_(io), threads_(threads), max_waiting_(max_waiting) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { serve(); });
}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    waiting_.clear();
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

bool BlockingPool::try_submit(Work work, Work then) {
  {
    std::lock_guard lock(mutex_);
    // Running and waiting jobs count together: 2 threads and room for 8 accept 10 unfinished jobs
    // and refuse the next.
    if (stopping_ || running_ + waiting_.size() >= threads_ + max_waiting_) return false;
    waiting_.push_back({std::move(work), std::move(then)});
  }
  wake_.notify_one();
  return true;
}

void BlockingPool::serve() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
      ++running_;
    }
    try {
      job.work();
    } catch (...) {
      // The work reports its own failures through what `then` reads.
    }
    {
      std::lock_guard lock(mutex_);
      // Freed before `then` is posted, so a follow-up may submit again.
      --running_;
    }
    boost::asio::post(io_, std::move(job.then));
  }
}

}  // namespace brenvar::server
