#pragma once

// The one tool this server offers: `interactive_feedback` shows the agent's
// summary to the user and returns the user's answer.

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "feedback_broker.hpp"

namespace brenvar::mcp::feedback_tool {

inline constexpr const char* name = "interactive_feedback";
inline constexpr std::chrono::seconds default_timeout{600};
inline constexpr std::chrono::seconds max_timeout{86400};

// The entry of `tools/list`: name, description and input schema.
nlohmann::json definition();

// Either the request to open, or a text telling the agent what to fix.
using ParsedArguments = std::variant<FeedbackRequest, std::string>;
ParsedArguments parse_arguments(const nlohmann::json& arguments);

// The `tools/call` result for how the request ended.
// `timeout` is the one the request was opened with, for the timed-out text.
// Taken by value: the images' Base64 (tens of MB) moves into the result.
nlohmann::json result_for(FeedbackOutcome outcome, std::chrono::seconds timeout);

// A tool result that reports a problem to the agent (`isError` true).
nlohmann::json error_result(const std::string& text);

}  // namespace brenvar::mcp::feedback_tool
