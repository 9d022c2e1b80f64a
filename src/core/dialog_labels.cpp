/*
 * Reduces a language tag to one of three page languages and picks button labels from the result.
 * page_language_of() compares in lower case, so has_subtag() needs its subtags in lower case too.
 */
#include "core/dialog_labels.hpp"

#include <algorithm>
#include <cctype>

namespace brenvar {

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool has_subtag(const std::string& tag, std::string_view subtag) {
  for (std::size_t start = 0; start <= tag.size();) {
    auto end = tag.find_first_of("-_", start);
    if (end == std::string::npos) end = tag.size();
    // Whole pieces are compared, so "mo" is found in "zh-mo" but not in "zh-mon".
    if (std::string_view(tag).substr(start, end - start) == subtag) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> page_language_of(std::string_view tag) {
  if (tag.size() > 35) return std::nullopt;  // longer than any real language tag
  const std::string lower = lowered(tag);
  const std::string primary = lower.substr(0, lower.find_first_of("-_"));
  if (primary == "en") return "en";
  if (primary != "zh") return std::nullopt;
  // Traditional where the tag says so by script or by a region that writes it.
  if (has_subtag(lower, "hant") || has_subtag(lower, "tw") || has_subtag(lower, "hk") ||
      has_subtag(lower, "mo"))
    return "zh-TW";
  // A bare "zh" lands here, as does a Chinese tag without a Traditional mark, such as "zh-SG".
  return "zh-CN";
}

DialogLabels dialog_labels(std::string_view language) {
  if (language == "en") return {"OK", "Cancel"};
  if (language == "zh-CN") return {"确定", "取消"};
  // Also the answer for any text other than the two above.
  return {"確定", "取消"};
}

}  // namespace brenvar
