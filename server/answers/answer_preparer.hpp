#pragma once

// Fits answers (answer_fitter) on a worker thread of its own, so decoding
// and scaling images never holds up the io_context's one thread, and hands
// each result back on that thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <functional>
#include <memory>

#include "answers/answer_fitter.hpp"

namespace brenvar::server {

class AnswerPreparer {
 public:
  AnswerPreparer(boost::asio::io_context& io, std::size_t line_bytes);
  // Waits for the answer being fitted; results not yet handed back are dropped.
  ~AnswerPreparer();
  AnswerPreparer(const AnswerPreparer&) = delete;
  AnswerPreparer& operator=(const AnswerPreparer&) = delete;

  // The most bytes one tool result line may take.
  std::size_t line_bytes() const { return line_bytes_; }

  // Answers are fitted one at a time in the order given; `done` runs on the
  // io_context's thread (at once for text alone when no answer is being
  // fitted), unless this preparer is gone by then. Called on that thread.
  void prepare(AnswerDraft draft, std::function<void(FitResult)> done);

 private:
  boost::asio::io_context& io_;
  std::size_t line_bytes_;
  std::shared_ptr<bool> alive_;
  std::size_t in_worker_ = 0;  // answers handed to the worker and not yet back
  boost::asio::thread_pool worker_{1};
};

}  // namespace brenvar::server
