#pragma once

// The user's answer made to fit one MCP tool result line: every image read
// whole, kept when there is room, else made smaller; a note in the text on
// each image that was changed (or on every image when the page asks for
// details). Or the reason it cannot fit at all, for the page to show.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mcp/feedback_broker.hpp"

namespace brenvar::server {

struct AnswerImage {
  std::string name;
  std::string mime_type;  // as the page says; the bytes decide
  std::string base64_data;
};

struct AnswerDraft {
  std::string text;
  std::vector<AnswerImage> images;
  std::size_t image_size_limit = 0;  // bytes per image sent; 0: no limit
  bool describe_images = false;      // a note on every image, not only on those changed
};

struct FittedAnswer {
  std::string text;  // the user's text, then the notes on the images
  std::vector<mcp::FeedbackImage> images;
};

struct AnswerRefusal {
  std::string message_code;  // a localisation key of the page
  nlohmann::json params;
  std::string message;  // the same in English
};

using FitResult = std::variant<FittedAnswer, AnswerRefusal>;

// The draft in a page's `submit_feedback`; nullopt when its shape is wrong
// (the session hub says what is wrong with it).
std::optional<AnswerDraft> read_answer_draft(const nlohmann::json& message);

// An image record's Base64, looked at in place (it can be tens of MB), or
// null when the record carries none.
const std::string* image_base64(const nlohmann::json& image);
std::string* image_base64(nlohmann::json& image);
// Pages may send a data URL; the record should carry plain Base64.
void strip_data_url_prefix(std::string& data);

// Makes the answer's tool result, with the envelope of its JSON-RPC line,
// take no more than `line_bytes`. Decodes and encodes images: slow, so not
// for the io_context's thread. The draft is taken by value: the images'
// Base64 moves into the answer when they go on as they came.
FitResult fit_answer(AnswerDraft draft, std::size_t line_bytes);

}  // namespace brenvar::server
