#pragma once

// One run of the evaluating agent for a page: the configured command in the
// project directory, the session on its standard input, its answer read from
// standard output within the time limit. Its process group ends with the run,
// so an agent program's own children go too.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/running_command.hpp"
#include "sessions/reply_options.hpp"

namespace brenvar::server {

class EvaluatorRun : public std::enable_shared_from_this<EvaluatorRun> {
 public:
  // Gets the message for the page: `agent_reply` or `agent_timeout`.
  using Done = std::function<void(nlohmann::json message)>;

  // Starts the run; on failure returns nothing and sets `error` for the user.
  static std::shared_ptr<EvaluatorRun> start(boost::asio::io_context& io, CommandGroups& groups,
                                             const EvaluatorOptions& options,
                                             const std::filesystem::path& directory,
                                             std::string input, Done done, std::string& error);

  EvaluatorRun(boost::asio::io_context& io, std::chrono::seconds time_limit, Done done);
  ~EvaluatorRun();

  // Ends the process group; `done` is not called.
  void cancel();
  bool over() const { return over_; }

 private:
  void take_output(const std::string& output);
  void finish(nlohmann::json message);

  std::chrono::seconds time_limit_;
  boost::asio::steady_timer limit_;
  std::shared_ptr<RunningCommand> command_;
  std::string output_;
  Done done_;
  bool over_ = false;
};

}  // namespace brenvar::server
