/*
 * Turns the JSON a page submits into a text and images that fit one JSON-RPC line of a given size,
 * or into a refusal that says why not. read_answer_draft checks the record and takes out the text,
 * the Base64 pictures and two settings. fit_answer decodes and inspects each picture, reserves
 * room for the text and the widest possible notes, shares out the rest and fits each picture to
 * its share. Notes then tell the agent what was changed, and the finished line is measured once
 * more. Nothing is kept between calls; one picture that cannot be used refuses the whole answer.
 */
#include "core/answer_fitter.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

#include "core/base64.hpp"
#include "core/image_scaler.hpp"
#include "core/result_budget.hpp"
#include "mcp/feedback_tool.hpp"
#include "mcp/json_rpc.hpp"

namespace brenvar::server {
namespace {
using nlohmann::json;
using result_budget::format_size;

// Counted in UTF-8 characters, not bytes, so a name can take up to 320 bytes, plus the dots.
constexpr std::size_t max_name_characters = 80;
// A stand-in size with the widest text format_size gives ("1000 KiB").
constexpr std::size_t widest_size = 1000 * 1024;

// A file name as a short piece of one line: control characters blanked,
// cut on a character boundary.
std::string printable_name(const std::string& name, std::size_t number) {
  std::string out;
  std::size_t characters = 0;
  std::size_t i = 0;
  while (i < name.size() && characters < max_name_characters) {
    const auto c = static_cast<unsigned char>(name[i]);
    // The lead byte gives the length of its UTF-8 sequence: 0xe2 means 3, so a euro sign is copied
    // whole and counts as one character.
    const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    // A name that ends inside a sequence loses that piece; i stays below the size, so the dots are
    // added.
    if (i + length > name.size()) break;
    if (c < 0x20 || c == 0x7f)
      out += ' ';
    else
      out.append(name, i, length);
    i += length;
    ++characters;
  }
  if (i < name.size()) out += "...";
  return out.empty() ? "image " + std::to_string(number) : out;
}

// The type the page gave, for formats agents do not take ("image/bmp").
std::string printable_type(const std::string& type) {
  // Keeps only letters, digits and + - . / from the first 40 bytes, so no quote, bracket or line
  // break gets into a note: "image/x y" becomes "image/xy".
  std::string out;
  for (char c : type.substr(0, 40))
    if (std::isalnum(static_cast<unsigned char>(c)) ||
        std::string_view("+-./").find(c) != std::string_view::npos)
      out += c;
  return out.empty() ? "an unknown type" : out;
}

std::string dimensions(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// One decoded picture: `name` and `type` are already in the form the notes print, `bytes` is the
// picture before fitting.
struct Source {
  std::string name;
  std::string type;
  std::string bytes;
  image_scaler::ImageInfo info;
};

enum class Reason { result_limit, size_limit, format };

std::string reason_text(Reason reason, std::size_t line_bytes, std::size_t size_limit) {
  switch (reason) {
    case Reason::result_limit:
      return "so that the answer fits the " + format_size(line_bytes) + " limit of one tool result";
    case Reason::size_limit:
      return "to stay within the image size limit of " + format_size(size_limit) +
             " chosen in the settings";
    case Reason::format:
      return "because agents take PNG, JPEG, GIF and WebP images only";
  }
  return {};
}

// Why an image was changed: a kind agents do not take, if that alone; else
// the limit that was too small for it.
Reason reason_for(const Source& source, std::size_t max_bytes, std::size_t size_limit) {
  // Format is blamed only when the original bytes would have fitted: with max_bytes at 500000, a
  // BMP of 300000 bytes gives format, one of 900000 gives a limit.
  if (!source.info.agent_ready && source.bytes.size() <= max_bytes) return Reason::format;
  if (size_limit > 0 && source.bytes.size() > size_limit) return Reason::size_limit;
  return Reason::result_limit;
}

// Leaves the square bracket open; the caller adds the rest of the sentence and the closing ".]".
std::string note_head(std::size_t number, const Source& source) {
  return "[Image " + std::to_string(number) + " (" + source.name + ": " + source.type + ", " +
         format_size(source.bytes.size()) + ", " +
         dimensions(source.info.width, source.info.height) + ")";
}

// `width` and `height` are those of the picture sent; the original ones come from `source` through
// note_head.
std::string changed_note(std::size_t number, const Source& source, bool scaled,
                         const std::string& sent_type, std::size_t sent_bytes, int width,
                         int height, const std::string& reason) {
  const std::string size = format_size(sent_bytes);
  std::string note = note_head(number, source);
  if (scaled)
    note += " was scaled to " + dimensions(width, height) + " and sent as " + sent_type + " (" +
            size + ") ";
  else
    note +=
        " was converted to " + sent_type + " at " + dimensions(width, height) + " (" + size + ") ";
  return note + reason + ".]";
}

// The longest note this image could get, to keep room for it before the
// sizes are known: a scaled picture's numbers never grow wider.
std::string widest_note(std::size_t number, const Source& source, std::size_t line_bytes,
                        std::size_t size_limit) {
  std::string widest;
  // The reasons differ in length with the limits they print, so each is tried; `true` picks the
  // scaled wording, the longer of the two.
  for (Reason reason : {Reason::result_limit, Reason::size_limit, Reason::format}) {
    auto note = changed_note(number, source, true, "image/jpeg", widest_size, source.info.width,
                             source.info.height, reason_text(reason, line_bytes, size_limit));
    if (note.size() > widest.size()) widest = std::move(note);
  }
  return widest;
}

std::string compose(const std::string& text, const std::vector<std::string>& notes) {
  std::string out = text;
  for (const auto& note : notes) {
    // Comparing addresses finds the first note: text "ok" with notes A and B gives "ok\n\nA\nB",
    // and an empty text gives "A\nB".
    if (!out.empty()) out += &note == &notes.front() ? "\n\n" : "\n";
    out += note;
  }
  return out;
}

// Bytes of the answer's JSON-RPC line, less the request id (id_allowance
// keeps room for it), with its line break.
std::size_t line_size(const std::string& text, const std::vector<mcp::FeedbackImage>& images) {
  // Measured by building the real message, so JSON escapes count too: a line break in the text
  // takes two characters, a backslash and an n.
  const mcp::FeedbackOutcome outcome{mcp::FeedbackOutcome::Kind::answered, text, images};
  const auto line = mcp::json_rpc::serialize(
      mcp::json_rpc::result(0, mcp::feedback_tool::result_for(outcome, std::chrono::seconds(0))));
  return line.size();  // the one byte of the "0" stands for the line break
}

// The parameters carry only the name; `why` appears in the English sentence alone.
AnswerRefusal unreadable(const std::string& name, const std::string& why) {
  return {"feedbackLimits.imageUnreadable",
          {{"name", name}},
          "The image \"" + name + "\" cannot be read as a picture (" + why +
              "); remove it and submit again."};
}

// `count` is the number of images in the answer, not of those that failed to fit.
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

std::optional<AnswerDraft> read_answer_draft(const json& message) {
  if (!message.is_object()) return std::nullopt;
  // A missing key takes the default, but a key that is there with the wrong type, null included,
  // refuses the record below.
  const json text = message.value("feedback", json(""));
  const json images = message.value("images", json::array());
  if (!text.is_string() || !images.is_array()) return std::nullopt;
  AnswerDraft draft;
  draft.text = text.get<std::string>();
  for (const auto& image : images) {
    if (!image.is_object() || !image.value("data", json()).is_string()) return std::nullopt;
    std::string data = image["data"].get<std::string>();
    // Tolerate a data-URL prefix; the record should carry plain Base64.
    if (data.rfind("data:", 0) == 0 && data.find(',') != std::string::npos)
      data.erase(0, data.find(',') + 1);
    // A name or type that is not a text becomes empty instead of refusing the record;
    // printable_name and printable_type have words for that case.
    const json name = image.value("name", json());
    const json type = image.value("type", json());
    draft.images.push_back({name.is_string() ? name.get<std::string>() : std::string(),
                            type.is_string() ? type.get<std::string>() : std::string(),
                            std::move(data)});
  }
  const json settings = message.value("settings", json::object());
  if (settings.is_object()) {
    const json limit = settings.value("image_size_limit", json());
    // A limit that is zero, negative or not a whole number is ignored, and the draft keeps its
    // initial value.
    if (limit.is_number_integer() && limit.get<std::int64_t>() > 0)
      draft.image_size_limit = limit.get<std::size_t>();
    // Only a JSON true turns this on; 1, "true" or a missing key do not.
    draft.describe_images = settings.value("enable_base64_detail", json()) == true;
  }
  return draft;
}

FitResult fit_answer(const AnswerDraft& draft, std::size_t line_bytes) {
  // The text is measured alone first, so the user is told to shorten it rather than to remove
  // images.
  if (line_size(draft.text, {}) + result_budget::id_allowance > line_bytes)
    return text_too_long(line_bytes);
  if (draft.images.empty()) return FittedAnswer{draft.text, {}};

  std::vector<Source> sources;
  for (std::size_t i = 0; i < draft.images.size(); ++i) {
    const auto& image = draft.images[i];
    Source source{printable_name(image.name, i + 1), {}, {}, {}};
    auto bytes = base64_decode(image.base64_data);
    if (!bytes) return unreadable(source.name, "its data is not Base64 text");
    auto inspected = image_scaler::inspect(*bytes);
    if (const auto* why = std::get_if<std::string>(&inspected))
      return unreadable(source.name, *why);
    source.info = std::get<image_scaler::ImageInfo>(inspected);
    // For a format agents take, the type found in the bytes counts, not the one the page claimed.
    source.type = source.info.agent_ready ? source.info.mime_type : printable_type(image.mime_type);
    source.bytes = std::move(*bytes);
    sources.push_back(std::move(source));
  }

  // What the images may take: the line less everything else, counting the
  // widest note each image could get.
  std::vector<std::string> widest;
  // `sources`, `widest`, `wanted` and `shares` run in parallel: index i is the same image in each.
  std::vector<std::size_t> wanted;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    widest.push_back(widest_note(i + 1, sources[i], line_bytes, draft.image_size_limit));
    wanted.push_back(
        result_budget::wanted_characters(sources[i].bytes.size(), draft.image_size_limit));
  }
  // Images with empty data make the line count each image's JSON wrapping but not its Base64,
  // which is what the remaining room is for.
  const std::vector<mcp::FeedbackImage> without_data(sources.size(), {"image/jpeg", ""});
  const std::size_t room =
      result_budget::image_room(line_bytes, line_size(compose(draft.text, widest), without_data));
  const auto shares = result_budget::share_room(room, wanted);

  FittedAnswer answer;
  std::vector<std::string> notes;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Source& source = sources[i];
    std::size_t max_bytes = result_budget::largest_bytes_for(shares[i]);
    // The setting can only lower the share: a share of 700000 bytes with a setting of 500000 gives
    // 500000. Zero means no setting and must skip the min, or every image would end up with no
    // room.
    if (draft.image_size_limit > 0) max_bytes = std::min(max_bytes, draft.image_size_limit);
    if (max_bytes == 0) return too_large(sources.size(), line_bytes);
    std::optional<image_scaler::FittedImage> fitted;
    try {
      fitted = image_scaler::fit(source.bytes, source.info, max_bytes);
    } catch (const std::exception& error) {
      return unreadable(source.name, error.what());
    }
    // An empty result means no version within max_bytes, so the images are too large; an exception
    // above means the picture itself is at fault.
    if (!fitted) return too_large(sources.size(), line_bytes);

    // A changed picture gets its note whatever the settings say; one sent as it was is mentioned
    // only if describe_images is on.
    if (!fitted->original) {
      const Reason reason = reason_for(source, max_bytes, draft.image_size_limit);
      // Equal dimensions mean the picture was only encoded anew, which the note calls converted.
      const bool scaled =
          fitted->width != source.info.width || fitted->height != source.info.height;
      notes.push_back(changed_note(i + 1, source, scaled, fitted->mime_type, fitted->bytes.size(),
                                   fitted->width, fitted->height,
                                   reason_text(reason, line_bytes, draft.image_size_limit)));
    } else if (draft.describe_images) {
      notes.push_back(note_head(i + 1, source) + " is sent as it was.]");
    }
    answer.images.push_back({fitted->mime_type, base64_encode(fitted->bytes)});
  }
  // The notes really written replace the widest ones used for the estimate, so the text can only
  // be as long or shorter.
  answer.text = compose(draft.text, notes);

  const std::size_t size = line_size(answer.text, answer.images);
  if (size + result_budget::id_allowance > line_bytes) {
    // The room above counts every part at its widest, so this means a fault.
    spdlog::error("an answer came to {} bytes, over its limit of {}; refused", size, line_bytes);
    return too_large(sources.size(), line_bytes);
  }
  return answer;
}

}  // namespace brenvar::server
