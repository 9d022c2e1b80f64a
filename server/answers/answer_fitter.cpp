#include "answers/answer_fitter.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "answers/image_notes.hpp"
#include "answers/image_scaler.hpp"
#include "answers/result_budget.hpp"
#include "mcp/feedback_tool.hpp"
#include "mcp/json_rpc.hpp"
#include "parsing/base64.hpp"

namespace brenvar::server {
namespace {
using nlohmann::json;
using result_budget::format_size;

struct Source {
  image_notes::Original original;
  std::string bytes;
  image_scaler::ImageInfo info;
};

// Why an image was changed: a kind agents do not take, if that alone; else
// the limit that was too small for it.
image_notes::Reason reason_for(const Source& source, std::size_t max_bytes,
                               std::size_t size_limit) {
  using image_notes::Reason;
  if (!source.info.agent_ready && source.bytes.size() <= max_bytes) return Reason::format;
  if (size_limit > 0 && source.bytes.size() > size_limit) return Reason::size_limit;
  return Reason::result_limit;
}

// Bytes of the answer's JSON-RPC line, less the request id (id_allowance
// keeps room for it), with its line break.
std::size_t line_size(const std::string& text, const std::vector<mcp::FeedbackImage>& images) {
  const mcp::FeedbackOutcome outcome{mcp::FeedbackOutcome::Kind::answered, text, images};
  const auto line = mcp::json_rpc::serialize(
      mcp::json_rpc::result(0, mcp::feedback_tool::result_for(outcome, std::chrono::seconds(0))));
  return line.size();  // the one byte of the "0" stands for the line break
}

AnswerRefusal unreadable(const std::string& name, const std::string& why) {
  return {"feedbackLimits.imageUnreadable",
          {{"name", name}},
          "The image \"" + name + "\" cannot be read as a picture (" + why +
              "); remove it and submit again."};
}

AnswerRefusal too_large(std::size_t count, std::size_t line_bytes) {
  const auto limit = format_size(line_bytes);
  return {"feedbackLimits.imagesTooLarge",
          {{"count", count}, {"limit", limit}},
          "The " + std::to_string(count) + " images do not fit in the " + limit +
              " an agent takes in one answer, even made smaller; remove some and submit again."};
}

AnswerRefusal text_too_long(std::size_t line_bytes) {
  const auto limit = format_size(line_bytes);
  return {"feedbackLimits.textTooLong",
          {{"limit", limit}},
          "The text is longer than the " + limit +
              " an agent takes in one answer; shorten it and submit again."};
}

}  // namespace

const std::string* image_base64(const json& image) {
  if (!image.is_object()) return nullptr;
  const auto data = image.find("data");
  return data != image.end() && data->is_string() ? data->get_ptr<const std::string*>() : nullptr;
}

std::string* image_base64(json& image) {
  return const_cast<std::string*>(image_base64(std::as_const(image)));
}

void strip_data_url_prefix(std::string& data) {
  if (data.rfind("data:", 0) != 0) return;
  if (const auto comma = data.find(','); comma != std::string::npos) data.erase(0, comma + 1);
}

std::optional<AnswerDraft> read_answer_draft(const json& message) {
  if (!message.is_object()) return std::nullopt;
  const json text = message.value("feedback", json(""));
  // By reference: the images hold tens of MB of Base64.
  static const json no_images = json::array();
  const auto listed = message.find("images");
  const json& images = listed != message.end() ? *listed : no_images;
  if (!text.is_string() || !images.is_array()) return std::nullopt;
  AnswerDraft draft;
  draft.text = text.get<std::string>();
  for (const auto& image : images) {
    const std::string* base64 = image_base64(image);
    if (base64 == nullptr) return std::nullopt;
    std::string data = *base64;
    strip_data_url_prefix(data);
    const json name = image.value("name", json());
    const json type = image.value("type", json());
    draft.images.push_back({name.is_string() ? name.get<std::string>() : std::string(),
                            type.is_string() ? type.get<std::string>() : std::string(),
                            std::move(data)});
  }
  const json settings = message.value("settings", json::object());
  if (settings.is_object()) {
    const json limit = settings.value("image_size_limit", json());
    if (limit.is_number_integer() && limit.get<std::int64_t>() > 0)
      draft.image_size_limit = limit.get<std::size_t>();
    draft.describe_images = settings.value("enable_base64_detail", json()) == true;
  }
  return draft;
}

FitResult fit_answer(const AnswerDraft& draft, std::size_t line_bytes) {
  if (line_size(draft.text, {}) + result_budget::id_allowance > line_bytes)
    return text_too_long(line_bytes);
  if (draft.images.empty()) return FittedAnswer{draft.text, {}};

  std::vector<Source> sources;
  for (std::size_t i = 0; i < draft.images.size(); ++i) {
    const auto& image = draft.images[i];
    Source source;
    source.original.number = i + 1;
    source.original.name = image_notes::printable_name(image.name, i + 1);
    auto bytes = base64_decode(image.base64_data);
    if (!bytes) return unreadable(source.original.name, "its data is not Base64 text");
    auto inspected = image_scaler::inspect_structure(*bytes);
    if (const auto* why = std::get_if<std::string>(&inspected))
      return unreadable(source.original.name, *why);
    source.info = std::get<image_scaler::ImageInfo>(inspected);
    source.bytes = std::move(*bytes);
    source.original.type = source.info.agent_ready ? source.info.mime_type
                                                   : image_notes::printable_type(image.mime_type);
    source.original.bytes = source.bytes.size();
    source.original.width = source.info.width;
    source.original.height = source.info.height;
    sources.push_back(std::move(source));
  }

  // What the images may take: the line less everything else, counting the
  // widest note each image could get.
  const image_notes::Limits limits{line_bytes, draft.image_size_limit};
  std::vector<std::string> widest;
  std::vector<std::size_t> wanted;
  for (const auto& source : sources) {
    widest.push_back(image_notes::widest(source.original, limits));
    wanted.push_back(result_budget::wanted_characters(source.bytes.size(), draft.image_size_limit));
  }
  const std::vector<mcp::FeedbackImage> without_data(sources.size(), {"image/jpeg", ""});
  const std::size_t room = result_budget::image_room(
      line_bytes, line_size(image_notes::append(draft.text, widest), without_data));
  const auto shares = result_budget::share_room(room, wanted);

  FittedAnswer answer;
  std::vector<std::string> notes;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Source& source = sources[i];
    std::size_t max_bytes = result_budget::largest_bytes_for(shares[i]);
    if (draft.image_size_limit > 0) max_bytes = std::min(max_bytes, draft.image_size_limit);
    if (max_bytes == 0) return too_large(sources.size(), line_bytes);
    std::optional<image_scaler::FittedImage> fitted;
    try {
      fitted = image_scaler::fit(source.bytes, source.info, max_bytes);
    } catch (const std::exception& error) {
      return unreadable(source.original.name, error.what());
    }
    if (!fitted) return too_large(sources.size(), line_bytes);

    if (!fitted->original)
      notes.push_back(image_notes::changed(
          source.original, {fitted->mime_type, fitted->bytes.size(), fitted->width, fitted->height},
          reason_for(source, max_bytes, draft.image_size_limit), limits));
    else if (draft.describe_images)
      notes.push_back(image_notes::unchanged(source.original));
    // A picture sent as it came goes on in the page's own Base64 when that
    // is what encoding it again would give: tens of megabytes not encoded twice.
    const std::string& given = draft.images[i].base64_data;
    answer.images.push_back({fitted->mime_type, fitted->original && is_canonical_base64(given, source.bytes)
                                                    ? given
                                                    : base64_encode(fitted->bytes)});
  }
  answer.text = image_notes::append(draft.text, notes);

  const std::size_t size = line_size(answer.text, answer.images);
  if (size + result_budget::id_allowance > line_bytes) {
    // The room above counts every part at its widest, so this means a fault.
    spdlog::error("an answer came to {} bytes, over its limit of {}; refused", size, line_bytes);
    return too_large(sources.size(), line_bytes);
  }
  return answer;
}

}  // namespace brenvar::server
