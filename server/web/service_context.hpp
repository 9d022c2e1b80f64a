#pragma once

// What every request and page handler of the web service shares.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <string>

#include "answers/answer_preparer.hpp"
#include "answers/result_budget.hpp"
#include "commands/command_groups.hpp"
#include "sessions/reply_options.hpp"
#include "sessions/session_hub.hpp"
#include "sessions/stores.hpp"
#include "web/blocking_pool.hpp"

namespace brenvar::server {

// Caps on what a client may send: HTTP bodies (the settings record carries
// the user's own sounds) and WebSocket messages.
inline constexpr std::size_t kMaxHttpBody = 32 * 1024 * 1024;

// The largest feedback message a page can make: its ten images (the most the
// page attaches) at the largest size limit its settings offer (5 MB), as
// Base64, with the longest text one answer may carry by default and room for
// names, settings and JSON punctuation. Every message is held whole while it
// is read and parsed, so a larger cap only costs memory.
inline constexpr std::size_t kMaxImagesPerAnswer = 10;
inline constexpr std::size_t kLargestImageLimitOffered = 5 * 1024 * 1024;
inline constexpr std::size_t kMaxSocketMessage =
    kMaxImagesPerAnswer * (4 * ((kLargestImageLimitOffered + 2) / 3)) +
    result_budget::default_line_bytes + 64 * 1024;

struct ServiceContext {
  boost::asio::io_context& io;
  unsigned short port;
  std::filesystem::path web_root;  // holds page/, static/, locales/
  SettingsStore& settings;
  HistoryStore& history;
  SessionHub& hub;
  AnswerPreparer& answers;  // fits each answer to what agents accept
  int client_log_level = 2;
  std::chrono::milliseconds ping_interval{30000};
  BlockingPool* blocking_work = nullptr;  // local-file reads; none: done in place
  std::string access_key{};  // this run's secret; every route but /health asks for it
  CommandGroups* commands = nullptr;  // the process groups of the pages' commands
  EvaluatorOptions evaluator{};       // the evaluating agent; no command: none
};

}  // namespace brenvar::server
