#include "answers/answer_preparer.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "parsing/bounded_json.hpp"

namespace brenvar::server {
using nlohmann::json;

// One thread and its queue. It is shared with the thread, so that a worker
// left to finish alone when the service stops keeps what it reads.
struct AnswerPreparer::Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool ending = false;
  std::atomic<bool> abandoned{false};
  boost::asio::io_context* io = nullptr;  // null once the preparer is gone
  std::thread thread;

  // Hands `result` to the io_context's thread, unless nobody waits for it.
  void hand_back(std::function<void()> result) {
    std::lock_guard lock(mutex);
    if (io != nullptr && !abandoned) boost::asio::post(*io, std::move(result));
  }

  static void run(const std::shared_ptr<Worker>& self) {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(self->mutex);
        self->wake.wait(lock, [&] { return self->ending || !self->jobs.empty(); });
        if (self->ending || self->abandoned) return;
        job = std::move(self->jobs.front());
        self->jobs.pop_front();
      }
      job();
    }
  }
};

AnswerPreparer::AnswerPreparer(boost::asio::io_context& io, std::size_t line_bytes)
    : io_(io), line_bytes_(line_bytes), worker_(std::make_shared<Worker>()) {
  worker_->io = &io;
  worker_->thread = std::thread([worker = worker_] { Worker::run(worker); });
}

AnswerPreparer::~AnswerPreparer() {
  alive_.reset();
  {
    std::lock_guard lock(worker_->mutex);
    worker_->io = nullptr;
    worker_->ending = true;
  }
  worker_->wake.notify_all();
  // An abandoned answer may take seconds more to parse or scale; the
  // process does not wait for it to end.
  if (worker_->abandoned)
    worker_->thread.detach();
  else
    worker_->thread.join();
}

void AnswerPreparer::abandon() {
  if (in_worker_ > 0) spdlog::info("the answer being prepared is abandoned");
  std::lock_guard lock(worker_->mutex);
  worker_->abandoned = true;
  worker_->jobs.clear();
}

namespace {

FitResult fit_logged(AnswerDraft draft, std::size_t line_bytes) {
  try {
    const auto started = std::chrono::steady_clock::now();
    const std::size_t count = draft.images.size();
    FitResult result = fit_answer(std::move(draft), line_bytes);
    spdlog::info("an answer with {} images was prepared in {} ms", count,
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

// `work` runs on the worker and returns what then runs on the io_context's thread.
void AnswerPreparer::run_aside(std::function<std::function<void()>()> work) {
  ++in_worker_;
  std::lock_guard lock(worker_->mutex);
  if (worker_->abandoned) return;
  worker_->jobs.push_back([this, worker = std::weak_ptr<Worker>(worker_),
                           alive = std::weak_ptr<bool>(alive_), work = std::move(work)]() mutable {
    auto live = worker.lock();
    if (!live || live->abandoned) return;
    auto result = work();
    live->hand_back([this, alive, result = std::move(result)] {
      if (alive.expired()) return;
      --in_worker_;
      result();
    });
  });
  worker_->wake.notify_one();
}

void AnswerPreparer::prepare(AnswerDraft draft, std::function<void(FitResult)> done) {
  // Text alone is measured in a moment; sent round the worker, it waited
  // behind whatever the loop took up meanwhile (the page saves its history
  // right after it answers). Behind work still in hand it waits its turn,
  // so answers keep their order.
  if (draft.images.empty() && in_worker_ == 0) return done(fit_logged(std::move(draft), line_bytes_));
  run_aside([line_bytes = line_bytes_, draft = std::move(draft),
             done = std::move(done)]() mutable -> std::function<void()> {
    auto result = std::make_shared<FitResult>(fit_logged(std::move(draft), line_bytes));
    return [done = std::move(done), result] { done(std::move(*result)); };
  });
}

void AnswerPreparer::read_message(std::string text, std::function<void(ReadPageMessage)> done) {
  run_aside([text = std::move(text), done = std::move(done)]() mutable -> std::function<void()> {
    auto read = std::make_shared<ReadPageMessage>();
    if (text.find("\\u") != std::string::npos) text = replace_lone_surrogates(text);
    read->message = parse_json(text, &read->error);
    std::string().swap(text);  // tens of MB, no longer needed
    if (read->message && read->message->is_object() &&
        read->message->value("type", json()) == "submit_feedback")
      read->draft = take_answer_draft(*read->message);
    return [done = std::move(done), read] { done(std::move(*read)); };
  });
}

std::optional<AnswerDraft> take_answer_draft(json& message) {
  // Read first, so that a draft refused leaves the message whole for the
  // hub to say what is wrong with it.
  auto draft = read_answer_draft(json{{"feedback", message.value("feedback", json(""))},
                                      {"settings", message.value("settings", json::object())}});
  const auto listed = message.find("images");
  if (!draft || (listed != message.end() && !listed->is_array())) return std::nullopt;
  if (listed == message.end()) return draft;
  for (const auto& image : *listed)
    if (image_base64(image) == nullptr) return std::nullopt;
  for (auto& image : *listed) {
    std::string data = std::move(*image_base64(image));
    strip_data_url_prefix(data);
    const json name = image.value("name", json());
    const json type = image.value("type", json());
    draft->images.push_back({name.is_string() ? name.get<std::string>() : std::string(),
                             type.is_string() ? type.get<std::string>() : std::string(),
                             std::move(data)});
  }
  message.erase("images");
  return draft;
}

}  // namespace brenvar::server
