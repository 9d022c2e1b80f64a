/*
 * Words the bracketed sentences about images that follow the user's text in an answer.
 * changed_note assembles the sentence for a replaced image from a head naming the original, what
 * was sent, and a reason; changed and widest both go through it, so the longest sentence can be
 * measured before the outcome is known. head inserts name and type as they stand, so they must
 * already have been through printable_name and printable_type. No state is kept between calls.
 */
#include "answers/image_notes.hpp"

#include <cctype>
#include <string_view>

#include "answers/result_budget.hpp"

namespace brenvar::server::image_notes {
namespace {
using result_budget::format_size;

constexpr std::size_t max_name_characters = 80;
// A stand-in size with the widest text format_size gives ("1000 KiB").
constexpr std::size_t widest_size = 1000 * 1024;

std::string dimensions(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string head(const Original& image) {
  return "[Image " + std::to_string(image.number) + " (" + image.name + ": " + image.type + ", " +
         format_size(image.bytes) + ", " + dimensions(image.width, image.height) + ")";
}

std::string reason_text(Reason reason, const Limits& limits) {
  switch (reason) {
    case Reason::result_limit:
      return "so that the answer fits the " + format_size(limits.line_bytes) +
             " limit of one tool result";
    case Reason::size_limit:
      return "to stay within the image size limit of " + format_size(limits.image_size_limit) +
             " chosen in the settings";
    case Reason::format:
      return "because agents take PNG, JPEG, GIF and WebP images only";
  }
  return {};
}

// `scaled` is passed in rather than worked out from the sizes, because widest needs the longer
// scaled wording while keeping the original's dimensions.
std::string changed_note(const Original& image, const Sent& sent, bool scaled,
                         const std::string& reason) {
  const std::string size = " (" + format_size(sent.bytes) + ") ";
  const std::string shown = dimensions(sent.width, sent.height);
  if (scaled)
    return head(image) + " was scaled to " + shown + " and sent as " + sent.type + size + reason +
           ".]";
  return head(image) + " was converted to " + sent.type + " at " + shown + size + reason + ".]";
}

}  // namespace

std::string printable_name(const std::string& name, std::size_t number) {
  std::string out;
  std::size_t characters = 0;
  std::size_t i = 0;
  while (i < name.size() && characters < max_name_characters) {
    const auto c = static_cast<unsigned char>(name[i]);
    const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    // A lead byte that promises more bytes than remain ends the loop, so a character cut off at
    // the end is dropped.
    if (i + length > name.size()) break;
    if (c < 0x20 || c == 0x7f)
      out += ' ';
    else
      out.append(name, i, length);
    i += length;
    ++characters;
  }
  // Both tests are needed: a name of exactly 80 characters ends with i at name.size() and gets no
  // dots, one of 81 gets them.
  if (characters == max_name_characters && i < name.size()) out += "...";
  return out.empty() ? "image " + std::to_string(number) : out;
}

std::string printable_type(const std::string& type) {
  std::string out;
  // The cut at 40 bytes comes before the filter, so dropped characters count towards it.
  for (char c : type.substr(0, 40))
    if (std::isalnum(static_cast<unsigned char>(c)) ||
        std::string_view("+-./").find(c) != std::string_view::npos)
      out += c;
  return out.empty() ? "an unknown type" : out;
}

std::string unchanged(const Original& image) { return head(image) + " is sent as it was.]"; }

std::string changed(const Original& image, const Sent& sent, Reason reason, const Limits& limits) {
  const bool scaled = sent.width != image.width || sent.height != image.height;
  return changed_note(image, sent, scaled, reason_text(reason, limits));
}

std::string widest(const Original& image, const Limits& limits) {
  // image/jpeg is as long as image/webp, so either type gives the same length.
  const Sent sent{"image/jpeg", widest_size, image.width, image.height};
  std::string longest;
  for (Reason reason : {Reason::result_limit, Reason::size_limit, Reason::format}) {
    auto note = changed_note(image, sent, true, reason_text(reason, limits));
    if (note.size() > longest.size()) longest = std::move(note);
  }
  return longest;
}

std::string append(const std::string& text, const std::vector<std::string>& notes) {
  std::string out = text;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // `out` is empty here only for a first note without user text, which then starts with no blank
    // line above it.
    if (!out.empty()) out += i == 0 ? "\n\n" : "\n";
    out += notes[i];
  }
  return out;
}

}  // namespace brenvar::server::image_notes
