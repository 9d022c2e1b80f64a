#pragma once

// What every request and page handler of the web service shares.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>

#include "core/answer_preparer.hpp"
#include "core/command_groups.hpp"
#include "core/session_hub.hpp"
#include "core/stores.hpp"

namespace brenvar::server {

// Caps on what a client may send: HTTP bodies (the settings record carries
// the user's own sounds) and WebSocket messages (a feedback message carries
// its images as Base64).
inline constexpr std::size_t kMaxHttpBody = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxSocketMessage = 160 * 1024 * 1024;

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
  CommandGroups* commands = nullptr;  // the process groups of the pages' commands
};

}  // namespace brenvar::server
