#pragma once

// Command output arrives in pipe-sized pieces that may cut a UTF-8 character
// in two; each piece becomes a JSON text, so the cut bytes are held back and
// sent with the next piece.

#include <string>
#include <string_view>

namespace brenvar::server {

class Utf8Carry {
 public:
  // The text that is complete so far (held-back bytes first).
  std::string take(std::string_view piece);
  // Whatever is still held back, at the end of the stream.
  std::string flush();

 private:
  std::string held_;
};

}  // namespace brenvar::server
