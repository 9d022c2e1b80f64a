#include "core/link_rule.hpp"

#include <regex>
#include <string>

namespace brenvar {

bool link_may_open(std::string_view target) {
  static const std::regex pattern{std::string(kLinkOpenPattern), std::regex::ECMAScript};
  // A line break would let "^…" match one line while the handler sees the whole
  // text; a control character has no business in a link either.
  for (unsigned char c : target) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return std::regex_search(target.begin(), target.end(), pattern);
}

}  // namespace brenvar
