/*
 * Drives one evaluator process from its start to a single message for the page. Output gathers in
 * `output_`, and the run ends when the process exits, the output passes its limit or the timer
 * fires. All three go through finish, where `over_` lets the first one win and drops the others.
 * Cancelling sets the same flag but sends no message.
 */
#include "evaluator/evaluator_run.hpp"

#include <spdlog/spdlog.h>

#include "evaluator/evaluator_protocol.hpp"

namespace brenvar::server {
using nlohmann::json;

std::shared_ptr<EvaluatorRun> EvaluatorRun::start(boost::asio::io_context& io,
                                                  CommandGroups& groups,
                                                  const EvaluatorOptions& options,
                                                  const std::filesystem::path& directory,
                                                  std::string input, Done done,
                                                  std::string& error) {
  auto run = std::make_shared<EvaluatorRun>(io, options.time_limit, std::move(done));
  // The run owns the command and the timer, so their callbacks hold it weakly and do not keep it
  // alive. The caller must keep the returned pointer: dropping the last one destroys the run and
  // cancels it.
  std::weak_ptr<EvaluatorRun> weak = run;
  RunningCommand::Callbacks callbacks{
      [weak](const std::string& output) {
        if (auto self = weak.lock()) self->take_output(output);
      },
      [weak](int exit_code) {
        if (auto self = weak.lock()) self->finish(evaluator_reply(self->output_, exit_code));
      },
      {}};
  CommandStartError failure;
  run->command_ = RunningCommand::start(io, groups, options.command, directory,
                                        std::move(callbacks), failure,
                                        {std::move(input), /*errors_to_log=*/true});
  // On this path `done` is never called; the caller learns of the failure from `error` and the
  // null result.
  if (!run->command_) {
    error = std::move(failure.message);
    return nullptr;
  }
  spdlog::info("evaluating agent started in {} (process group {})", directory.string(),
               run->command_->pid());
  run->limit_.expires_after(options.time_limit);
  run->limit_.async_wait([weak](boost::system::error_code ec) {
    auto self = weak.lock();
    // `ec` is set when finish or cancel aborts the wait. A timer that has already expired can no
    // longer be aborted, and then `over_` stops the handler.
    if (ec || !self || self->over_) return;
    self->command_->terminate();
    self->finish({{"type", "agent_timeout"},
                  {"message", "the evaluating agent gave no answer within " +
                                  std::to_string(self->time_limit_.count()) +
                                  " seconds and was stopped"},
                  {"messageCode", "agent.timedOut"},
                  {"params", {{"seconds", self->time_limit_.count()}}}});
  });
  return run;
}

EvaluatorRun::EvaluatorRun(boost::asio::io_context& io, std::chrono::seconds time_limit,
                           Done done)
    : time_limit_(time_limit), limit_(io), done_(std::move(done)) {}

EvaluatorRun::~EvaluatorRun() { cancel(); }

void EvaluatorRun::take_output(const std::string& output) {
  if (over_) return;
  // Exactly 1048576 bytes are still accepted. The chunk that would pass the limit is not stored,
  // and the run ends without waiting for the exit.
  if (output_.size() + output.size() > kMaxEvaluatorOutput) {
    command_->terminate();
    finish(evaluator_failure(
        "the evaluator wrote more than " + std::to_string(kMaxEvaluatorOutput / 1024) +
            " KiB; it must write one JSON object",
        "agent.outputTooLong", {{"kib", kMaxEvaluatorOutput / 1024}}));
    return;
  }
  output_ += output;
}

void EvaluatorRun::finish(json message) {
  if (over_) return;
  over_ = true;
  limit_.cancel();
  // The callback is moved out before the call, so it may call cancel, which clears `done_`,
  // without destroying the function that is running.
  auto done = std::move(done_);
  done_ = {};
  if (done) done(std::move(message));
}

// The destructor comes here after a normal finish too, so this must stay harmless when repeated.
// `command_` is null if the start failed.
void EvaluatorRun::cancel() {
  done_ = {};
  over_ = true;
  limit_.cancel();
  if (command_) command_->terminate();
}

}  // namespace brenvar::server
