#include "answers/answer_fitter.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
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
// keeps room for it), with its line break. The images' Base64 is counted,
// not written: its characters are written as they are.
std::size_t line_size(const std::string& text, const std::vector<mcp::FeedbackImage>& images) {
  mcp::FeedbackOutcome outcome{mcp::FeedbackOutcome::Kind::answered, text, {}};
  std::size_t data_bytes = 0;
  for (const auto& image : images) {
    outcome.images.push_back({image.mime_type, {}});
    data_bytes += image.base64_data.size();
  }
  const auto line = mcp::json_rpc::serialize(mcp::json_rpc::result(
      0, mcp::feedback_tool::result_for(std::move(outcome), std::chrono::seconds(0))));
  return line.size() + data_bytes;  // the one byte of the "0" stands for the line break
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

// Decodes one picture's Base64 and checks it; `fault` says why it is not
// a picture. Never throws: it runs on threads of its own.
void check_source(const AnswerImage& image, Source& source, std::string& fault) {
  try {
    auto bytes = base64_decode(image.base64_data);
    if (!bytes) {
      fault = "its data is not Base64 text";
      return;
    }
    auto inspected = image_scaler::inspect_structure(*bytes);
    if (const auto* why = std::get_if<std::string>(&inspected)) {
      fault = *why;
      return;
    }
    source.info = std::get<image_scaler::ImageInfo>(inspected);
    source.bytes = std::move(*bytes);
    source.original.type = source.info.agent_ready ? source.info.mime_type
                                                   : image_notes::printable_type(image.mime_type);
    source.original.bytes = source.bytes.size();
    source.original.width = source.info.width;
    source.original.height = source.info.height;
  } catch (const std::exception& error) {
    fault = error.what();
  }
}

// Runs `work(0)` … `work(count - 1)` on up to as many threads as the
// machine has cores, this one among them, and returns when all have run.
void for_each_on_cores(std::size_t count, const std::function<void(std::size_t)>& work) {
  const std::size_t threads =
      std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  const auto take_turns = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(take_turns);
  take_turns();
  for (auto& helper : helpers) helper.join();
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

FitResult fit_answer(AnswerDraft draft, std::size_t line_bytes) {
  if (line_size(draft.text, {}) + result_budget::id_allowance > line_bytes)
    return text_too_long(line_bytes);
  if (draft.images.empty()) return FittedAnswer{draft.text, {}};

  // The pictures are decoded and checked on every core, a picture at a
  // time each; a fault is reported for the first picture in order with one.
  const std::size_t count = draft.images.size();
  std::vector<Source> sources(count);
  std::vector<std::string> faults(count);
  for_each_on_cores(count, [&](std::size_t i) {
    const auto& image = draft.images[i];
    Source& source = sources[i];
    source.original.number = i + 1;
    source.original.name = image_notes::printable_name(image.name, i + 1);
    check_source(image, source, faults[i]);
  });
  for (std::size_t i = 0; i < count; ++i)
    if (!faults[i].empty()) return unreadable(sources[i].original.name, faults[i]);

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

  std::vector<std::size_t> most_bytes(count);
  std::vector<std::size_t> to_scale;
  std::vector<bool> as_is(count);
  for (std::size_t i = 0; i < count; ++i) {
    most_bytes[i] = result_budget::largest_bytes_for(shares[i]);
    if (draft.image_size_limit > 0) most_bytes[i] = std::min(most_bytes[i], draft.image_size_limit);
    if (most_bytes[i] == 0) return too_large(count, line_bytes);
    as_is[i] = image_scaler::fits_as_is(sources[i].bytes.size(), sources[i].info, most_bytes[i]);
    if (!as_is[i]) to_scale.push_back(i);
  }
  // Pictures made smaller are decoded and encoded on every core likewise.
  std::vector<std::optional<image_scaler::FittedImage>> scaled(count);
  for_each_on_cores(to_scale.size(), [&](std::size_t k) {
    const std::size_t i = to_scale[k];
    try {
      scaled[i] = image_scaler::fit(sources[i].bytes, sources[i].info, most_bytes[i]);
    } catch (const std::exception& error) {
      faults[i] = error.what();
      if (faults[i].empty()) faults[i] = "it cannot be decoded";
    } catch (...) {
      faults[i] = "it cannot be decoded";
    }
  });

  FittedAnswer answer;
  std::vector<std::string> notes;
  for (std::size_t i = 0; i < count; ++i) {
    const Source& source = sources[i];
    const std::size_t max_bytes = most_bytes[i];
    // A picture sent as it came goes on in the page's own Base64 when that
    // is what encoding it again would give: tens of megabytes neither
    // copied nor encoded twice.
    std::string& given = draft.images[i].base64_data;
    if (as_is[i]) {
      if (draft.describe_images) notes.push_back(image_notes::unchanged(source.original));
      answer.images.push_back({source.info.mime_type, is_canonical_base64(given, source.bytes)
                                                          ? std::move(given)
                                                          : base64_encode(source.bytes)});
      continue;
    }
    if (!faults[i].empty()) return unreadable(source.original.name, faults[i]);
    const auto& fitted = scaled[i];
    if (!fitted) return too_large(count, line_bytes);
    notes.push_back(image_notes::changed(
        source.original, {fitted->mime_type, fitted->bytes.size(), fitted->width, fitted->height},
        reason_for(source, max_bytes, draft.image_size_limit), limits));
    answer.images.push_back({fitted->mime_type, base64_encode(fitted->bytes)});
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
