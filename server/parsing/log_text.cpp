/*
 * Makes control bytes visible as escapes in one pass, byte by byte.
 */
#include "parsing/log_text.hpp"

namespace brenvar::server {

std::string escape_control(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  // As unsigned values, UTF-8 bytes from 0x80 up pass the first test; as negative chars they would
  // be escaped.
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7f) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace brenvar::server
