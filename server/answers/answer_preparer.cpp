#include "answers/answer_preparer.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>
#include <chrono>

namespace brenvar::server {

AnswerPreparer::AnswerPreparer(boost::asio::io_context& io, std::size_t line_bytes)
    : io_(io), line_bytes_(line_bytes), alive_(std::make_shared<bool>(true)) {}

AnswerPreparer::~AnswerPreparer() {
  alive_.reset();
  worker_.stop();
  worker_.join();
}

namespace {

FitResult fit_logged(const AnswerDraft& draft, std::size_t line_bytes) {
  try {
    const auto started = std::chrono::steady_clock::now();
    FitResult result = fit_answer(draft, line_bytes);
    spdlog::info("an answer with {} images was prepared in {} ms", draft.images.size(),
                 std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count());
    return result;
  } catch (const std::exception& error) {
    spdlog::error("an answer could not be prepared: {}", error.what());
    return AnswerRefusal{
        "error.processing", nlohmann::json::object(),
        std::string("the answer could not be prepared (") + error.what() + "); try again"};
  }
}

}  // namespace

void AnswerPreparer::prepare(AnswerDraft draft, std::function<void(FitResult)> done) {
  // Text alone is measured in a moment; sent round the worker, it waited
  // behind whatever the loop took up meanwhile (the page saves its history
  // right after it answers). Behind an answer still being fitted it waits
  // its turn, so answers keep their order.
  if (draft.images.empty() && in_worker_ == 0) return done(fit_logged(draft, line_bytes_));
  ++in_worker_;
  boost::asio::post(worker_, [this, line_bytes = line_bytes_, alive = std::weak_ptr<bool>(alive_),
                              draft = std::move(draft), done = std::move(done)]() mutable {
    FitResult result = fit_logged(draft, line_bytes);
    boost::asio::post(io_,
                      [this, alive, done = std::move(done), result = std::move(result)]() mutable {
                        if (alive.expired()) return;
                        --in_worker_;
                        done(std::move(result));
                      });
  });
}

}  // namespace brenvar::server
