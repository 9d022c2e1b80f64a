#pragma once

// Case folding for the protocol's own ASCII texts: header values, file
// extensions, tag names. Not for user text.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace brenvar::server {

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace brenvar::server
