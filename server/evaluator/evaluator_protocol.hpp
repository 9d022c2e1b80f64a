#pragma once

// What the evaluating agent reads and writes. It gets one JSON object on
// standard input (the session's summary and project directory, and what to
// answer) and answers with one JSON object on standard output:
// {"is_valid", "evaluation", "content", "needs_user_decision"}.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace brenvar::server {

// The evaluator's standard input: one line of JSON.
std::string evaluator_input(const std::string& project_directory, const std::string& summary);

// The `agent_reply` message for what the evaluator wrote and how it exited:
// its verdict, or `success` false with an `error` that says what was wrong.
nlohmann::json evaluator_reply(std::string_view output, int exit_code);
// An `agent_reply` that reports `error` and proposes nothing; the page shows
// the text of `code` (a localisation key) filled with `params`.
nlohmann::json evaluator_failure(std::string error, std::string code,
                                 nlohmann::json params = nlohmann::json::object());

// The most output read from the evaluator; more is an error.
inline constexpr std::size_t kMaxEvaluatorOutput = 1024 * 1024;

}  // namespace brenvar::server
