/*
 * Describes the feedback tool to the agent, checks the arguments of a call and words the outcome
 * as a tool result. parse_arguments stops at the first problem and returns a text about it in
 * place of a request. Once the request has ended, result_for turns its outcome into content
 * blocks; it needs the timeout passed in because the outcome does not carry it. Results of both
 * kinds are built by tool_result, so they share one shape.
 */
#include "feedback_tool.hpp"

#include <cmath>

namespace brenvar::mcp::feedback_tool {
namespace {

using nlohmann::json;

json text_block(std::string text) { return {{"type", "text"}, {"text", std::move(text)}}; }

// `content` must already be an array of blocks. Callers wrap even a single block in json::array,
// since plain braces around one json value may be taken as a copy of that value.
json tool_result(json content, bool is_error = false) {
  return {{"content", std::move(content)}, {"isError", is_error}};
}

// Gives "1 second" but "600 seconds".
std::string seconds_text(std::chrono::seconds seconds) {
  const auto count = seconds.count();
  return std::to_string(count) + (count == 1 ? " second" : " seconds");
}

}  // namespace

// The schema tells the agent what parse_arguments enforces, so the two must change together.
// `default` and `maximum` follow the constants, but the 86400 in the description and the numbers
// in the timeout error text are written by hand.
json definition() {
  return {{"name", name},
          {"title", "Ask the user for feedback"},
          {"description",
           "Show the user a summary of your work in the MCP Brenvar window and wait for "
           "their answer. Call it when you have finished a step and before you end: the "
           "user answers with text and may attach images, or ends the task. Returns the "
           "user's text and each image as an image block."},
          {"inputSchema",
           {{"type", "object"},
            {"properties",
             {{"project_directory",
               {{"type", "string"},
                {"description",
                 "Absolute path of the project you are working in. The window shows its "
                 "name, and commands the user runs start in this directory."}}},
              {"summary",
               {{"type", "string"},
                {"description",
                 "Summary of the work you did, in Markdown (headings, lists, code blocks, "
                 "tables and links are shown formatted)."}}},
              {"timeout",
               {{"type", "integer"},
                {"description",
                 "How many seconds to wait for the user's answer before giving up (1 to "
                 "86400)."},
                {"default", default_timeout.count()},
                {"minimum", 1},
                {"maximum", max_timeout.count()}}}}},
            {"required", json::array({"project_directory", "summary"})}}}};
}

ParsedArguments parse_arguments(const json& arguments) {
  // Null and arrays are refused here as well, so the lookups below work on an object.
  if (!arguments.is_object()) {
    return std::string(
        "The arguments must be an object with \"project_directory\" and "
        "\"summary\".");
  }
  FeedbackRequest request;

  const auto directory = arguments.find("project_directory");
  // The order matters: the end iterator must not be dereferenced, and get_ref throws on a value
  // that is not a string. An empty string gets the same answer as a missing one.
  if (directory == arguments.end() || !directory->is_string() ||
      directory->get_ref<const std::string&>().empty()) {
    return std::string(
        "\"project_directory\" is required: give the absolute path of the "
        "project as a string.");
  }
  request.project_directory = directory->get<std::string>();

  const auto summary = arguments.find("summary");
  if (summary == arguments.end() || !summary->is_string() ||
      summary->get_ref<const std::string&>().empty()) {
    return std::string(
        "\"summary\" is required: give a Markdown summary of your work as a "
        "non-empty string.");
  }
  request.summary = summary->get<std::string>();

  // Stays in force when `timeout` is absent or null.
  request.timeout = default_timeout;
  const auto timeout = arguments.find("timeout");
  if (timeout != arguments.end() && !timeout->is_null()) {
    // 600.0 is taken as 600; a fraction or anything out of range is refused.
    const double value = timeout->is_number() ? timeout->get<double>() : NAN;
    // NAN stands for a value that is not a number. Comparisons with it are false, so the negated
    // range test refuses it. 0.5 fails the range, while 1.5 passes it but differs from its floor,
    // 1.
    if (!(value >= 1 && value <= static_cast<double>(max_timeout.count())) ||
        value != std::floor(value)) {
      return std::string(
          "\"timeout\" must be a whole number of seconds from 1 to 86400 "
          "(default 600).");
    }
    // The value is now whole and between 1 and 86400, so the cast loses nothing and cannot
    // overflow.
    request.timeout = std::chrono::seconds(static_cast<long long>(value));
  }
  return request;
}

json result_for(FeedbackOutcome outcome, std::chrono::seconds timeout) {
  using Kind = FeedbackOutcome::Kind;
  // There is no default label, so compilers can warn when a new Kind has no case.
  switch (outcome.kind) {
    case Kind::answered: {
      json content = json::array();
      // Empty text is left out when there are images: two images alone give two blocks. With
      // neither, one empty text block is sent, so `content` is never an empty array.
      if (!outcome.text.empty() || outcome.images.empty()) {
        content.push_back(text_block(outcome.text));
      }
      // The reference is not const because moving from a const string would copy the Base64.
      for (FeedbackImage& image : outcome.images) {
        content.push_back({{"type", "image"},
                           {"data", std::move(image.base64_data)},
                           {"mimeType", std::move(image.mime_type)}});
      }
      return tool_result(std::move(content));
    }
    // Endings the user chose, like a timeout or a replaced request, are ordinary results with
    // `isError` false.
    case Kind::task_ended:
      return tool_result(json::array(
          {text_block("The user ended the task without further feedback. Stop here and do not call "
                      "interactive_feedback again for this task.")}));
    case Kind::timed_out:
      return tool_result(
          json::array({text_block("No answer came from the user within " + seconds_text(timeout) +
                                  ". The feedback request has timed out.")}));
    case Kind::cancelled:  // the client asked for no answer, so none is sent
      return tool_result(json::array({text_block("The feedback request was cancelled.")}));
    case Kind::replaced:
      return tool_result(json::array({text_block(
          "This feedback request was replaced by a newer interactive_feedback call before "
          "the user answered it.")}));
    // This case and `window_failed` are reported as errors, since the service itself could not
    // bring an answer.
    case Kind::stopped:
      return error_result(
          "The feedback service stopped before the user answered; no feedback was given.");
    case Kind::window_failed:
      return error_result(outcome.text);
    case Kind::window_closed:
      return tool_result(json::array({text_block(
          "The user closed the feedback window without answering, so no feedback was given. "
          "Call interactive_feedback again when you need the user's answer.")}));
  }
  // Reached only by a value outside the enumerators, as each case above returns.
  return error_result("The feedback request ended in an unknown way.");
}

json error_result(const std::string& text) {
  return tool_result(json::array({text_block(text)}), /*is_error=*/true);
}

}  // namespace brenvar::mcp::feedback_tool
