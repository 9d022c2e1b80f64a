#pragma once

// Reads large page messages and fits answers (answer_fitter) on a worker
// thread of its own, so parsing tens of MB of JSON and decoding and scaling
// images never holds up the io_context's one thread, which also serves the
// agent's channel; each result is handed back on that thread.

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "answers/answer_fitter.hpp"

namespace brenvar::server {

// A page's message as the worker read it: the message, or why it is not
// JSON. A `submit_feedback` carries its draft apart, its images' Base64
// moved out of the message.
struct ReadPageMessage {
  std::optional<nlohmann::json> message;
  std::string error;
  std::optional<AnswerDraft> draft;
};

class AnswerPreparer {
 public:
  AnswerPreparer(boost::asio::io_context& io, std::size_t line_bytes);
  // Waits for the work in hand, unless it was abandoned; results not yet
  // handed back are dropped.
  ~AnswerPreparer();
  AnswerPreparer(const AnswerPreparer&) = delete;
  AnswerPreparer& operator=(const AnswerPreparer&) = delete;

  // The most bytes one tool result line may take.
  std::size_t line_bytes() const { return line_bytes_; }

  // Answers are fitted one at a time in the order given; `done` runs on the
  // io_context's thread (at once for text alone when nothing is in hand),
  // unless this preparer is gone or has abandoned its work by then. Called
  // on that thread.
  void prepare(AnswerDraft draft, std::function<void(FitResult)> done);

  // Parses a page's message on the worker, in turn with the answers.
  void read_message(std::string text, std::function<void(ReadPageMessage)> done);

  // The service is stopping: nothing in hand is handed back, and the
  // destructor does not wait for it.
  void abandon();
  bool busy() const { return in_worker_ > 0; }

 private:
  struct Worker;
  void run_aside(std::function<std::function<void()>()> work);

  boost::asio::io_context& io_;
  std::size_t line_bytes_;
  std::size_t in_worker_ = 0;  // jobs handed to the worker and not yet back
  std::shared_ptr<Worker> worker_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The draft of a `submit_feedback`, its images' Base64 moved out of
// `message` (tens of MB are not copied); nullopt, `message` untouched, when
// its shape is wrong.
std::optional<AnswerDraft> take_answer_draft(nlohmann::json& message);

}  // namespace brenvar::server
