#include "parsing/bounded_json.hpp"

#include <random>
#include <vector>

namespace brenvar::server {
namespace {

using nlohmann::json;
using DomBuilder = nlohmann::detail::json_sax_dom_parser<json>;

// Builds the document like the library's own parser, one pass, and stops at
// the first container that would go past the limit.
class DepthLimitedBuilder {
 public:
  DepthLimitedBuilder(json& result, std::size_t max_depth)
      : builder_(result, /*allow_exceptions=*/false), max_depth_(max_depth) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(json::string_t& value) { return builder_.string(value); }
  bool binary(json::binary_t& value) { return builder_.binary(value); }
  bool key(json::string_t& value) { return builder_.key(value); }

  bool start_object(std::size_t elements) {
    return enter() && builder_.start_object(elements);
  }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t elements) { return enter() && builder_.start_array(elements); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    error_ = error.what();
    // The library's texts start with "[json.exception.parse_error.101] ".
    if (const auto end = error_.find("] "); error_.rfind("[json.exception", 0) == 0 &&
                                            end != std::string::npos)
      error_.erase(0, end + 2);
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ <= max_depth_) return true;
    too_deep_ = true;
    return false;
  }

  DomBuilder builder_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  std::string error_;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `at`, or -1 when there is none.
int escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogates(std::string_view text) {
  std::string fixed;
  fixed.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '\\') {
      fixed += text[at++];
      continue;
    }
    const int unit = escaped_unit(text, at);
    if (unit < 0) {
      // Any other escape is copied whole, so the "u" of "\\u" is never
      // taken for the start of an escape.
      fixed.append(text.substr(at, 2));
      at += 2;
      continue;
    }
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, at + 6))) {
      fixed.append(text.substr(at, 12));
      at += 12;
      continue;
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      fixed += "\\uFFFD";
    } else {
      fixed.append(text.substr(at, 6));
    }
    at += 6;
  }
  return fixed;
}

namespace {

// Long plain strings (an image's Base64 is megabytes of it) are cut out of
// a large text before the parse and put back after: the library's reader
// takes every byte alone, which made reading an answer with pictures take
// seconds. Only values of printable ASCII without escapes are cut, which
// read the same either way; each leaves a short string in its place, a tag
// no sender can guess followed by its number.
constexpr std::size_t kLiftFromBytes = 1 << 20;
constexpr std::size_t kLiftedBytes = 64 * 1024;

struct LiftedText {
  std::string text;
  std::string tag;  // as parsed: a NUL and random hex digits
  std::vector<std::string> strings;
};

bool printable_ascii(std::string_view text) {
  bool plain = true;  // no early exit: the loop runs on wide registers
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    plain &= byte >= 0x20 && byte < 0x80;
  }
  return plain;
}

std::string random_hex(std::size_t digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::string hex;
  while (hex.size() < digits) {
    for (auto bits = random(), left = 8u; left > 0 && hex.size() < digits; --left, bits >>= 4)
      hex.push_back(kDigits[bits & 15]);
  }
  return hex;
}

// Nothing when the text has no string worth cutting or ends inside one.
std::optional<LiftedText> lift_long_strings(std::string_view text) {
  LiftedText lifted;
  const std::string nonce = random_hex(16);
  lifted.tag = std::string(1, '\0') + nonce;
  std::size_t copied = 0;  // text before this is in lifted.text
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find('"', at);
    if (open == std::string_view::npos) break;
    std::size_t scan = open + 1;
    bool escaped = false;
    std::size_t close;
    for (;;) {
      close = text.find('"', scan);
      if (close == std::string_view::npos) return std::nullopt;
      const std::size_t backslash = text.substr(scan, close - scan).find('\\');
      if (backslash == std::string_view::npos) break;
      escaped = true;
      scan += backslash + 2;
      if (scan > text.size()) return std::nullopt;
    }
    at = close + 1;
    const std::string_view value = text.substr(open + 1, close - open - 1);
    if (escaped || value.size() < kLiftedBytes) continue;
    const std::size_t next = text.find_first_not_of(" \t\r\n", close + 1);
    if (next != std::string_view::npos && text[next] == ':') continue;  // a key
    if (!printable_ascii(value)) continue;
    lifted.text.append(text.substr(copied, open - copied));
    lifted.text += "\"\\u0000" + nonce + std::to_string(lifted.strings.size()) + "\"";
    lifted.strings.emplace_back(value);
    copied = close + 1;
  }
  if (lifted.strings.empty()) return std::nullopt;
  lifted.text.append(text.substr(copied));
  return lifted;
}

void put_back(json& value, LiftedText& lifted) {
  if (value.is_structured()) {
    for (auto& element : value) put_back(element, lifted);
    return;
  }
  if (!value.is_string()) return;
  auto& text = value.get_ref<std::string&>();
  if (text.size() <= lifted.tag.size() || text.compare(0, lifted.tag.size(), lifted.tag) != 0) return;
  const std::size_t index = std::stoul(text.substr(lifted.tag.size()));
  text = std::move(lifted.strings.at(index));
}

std::optional<json> parse_whole(std::string_view text, std::string* error, std::size_t max_depth) {
  json result;
  DepthLimitedBuilder builder(result, max_depth);
  const bool parsed = json::sax_parse(text.begin(), text.end(), &builder);
  if (parsed) return result;
  if (error) {
    *error = builder.too_deep()
                 ? "the JSON is nested deeper than " + std::to_string(max_depth) + " levels"
                 : "not valid JSON: " + builder.error();
  }
  return std::nullopt;
}

}  // namespace

std::optional<json> parse_json(std::string_view text, std::string* error, std::size_t max_depth) {
  if (text.size() >= kLiftFromBytes) {
    if (auto lifted = lift_long_strings(text)) {
      if (auto parsed = parse_whole(lifted->text, nullptr, max_depth)) {
        put_back(*parsed, *lifted);
        return parsed;
      }
      // Not JSON: read whole, for the library's own words on what is wrong.
    }
  }
  return parse_whole(text, error, max_depth);
}

}  // namespace brenvar::server
