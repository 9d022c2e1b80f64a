#include "core/answer_preparer.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/post.hpp>

namespace brenvar::server {

AnswerPreparer::AnswerPreparer(boost::asio::io_context& io, std::size_t line_bytes)
    : io_(io), line_bytes_(line_bytes), alive_(std::make_shared<bool>(true)) {}

AnswerPreparer::~AnswerPreparer() {
  alive_.reset();
  worker_.stop();
  worker_.join();
}

void AnswerPreparer::prepare(AnswerDraft draft, std::function<void(FitResult)> done) {
  boost::asio::post(worker_, [&io = io_, line_bytes = line_bytes_,
                              alive = std::weak_ptr<bool>(alive_), draft = std::move(draft),
                              done = std::move(done)]() mutable {
    FitResult result;
    try {
      result = fit_answer(draft, line_bytes);
    } catch (const std::exception& error) {
      spdlog::error("an answer could not be prepared: {}", error.what());
      result = AnswerRefusal{"error.processing",
                             nlohmann::json::object(),
                             std::string("the answer could not be prepared (") + error.what() +
                                 "); try again"};
    }
    boost::asio::post(io, [alive, done = std::move(done), result = std::move(result)]() mutable {
      if (!alive.expired()) done(std::move(result));
    });
  });
}

}  // namespace brenvar::server
