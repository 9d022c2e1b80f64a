/*
 * Runs fit_answer on a worker, away from the io_context, and posts the result back so that `done`
 * runs there. An exception becomes a refusal, so a failed job still reports.
 */
#include "core/answer_preparer.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <chrono>

namespace brenvar::server {

AnswerPreparer::AnswerPreparer(boost::asio::io_context& io, std::size_t line_bytes)
    : io_(io), line_bytes_(line_bytes), alive_(std::make_shared<bool>(true)) {}

AnswerPreparer::~AnswerPreparer() {
  // Results still queued on the io_context lose their flag first and are dropped; join then waits
  // for a job already running.
  alive_.reset();
  worker_.stop();
  worker_.join();
}

void AnswerPreparer::prepare(AnswerDraft draft, std::function<void(FitResult)> done) {
  // The job holds copies and a weak pointer, never `this`; only the io_context is held by
  // reference and must outlive it.
  boost::asio::post(worker_, [&io = io_, line_bytes = line_bytes_,
                              alive = std::weak_ptr<bool>(alive_), draft = std::move(draft),
                              done = std::move(done)]() mutable {
    FitResult result;
    try {
      const auto started = std::chrono::steady_clock::now();
      result = fit_answer(draft, line_bytes);
      spdlog::info("an answer with {} images was prepared in {} ms", draft.images.size(),
                   std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count());
    } catch (const std::exception& error) {
      spdlog::error("an answer could not be prepared: {}", error.what());
      result = AnswerRefusal{
          "error.processing", nlohmann::json::object(),
          std::string("the answer could not be prepared (") + error.what() + "); try again"};
    }
    boost::asio::post(io, [alive, done = std::move(done), result = std::move(result)]() mutable {
      if (!alive.expired()) done(std::move(result));
    });
  });
}

}  // namespace brenvar::server
