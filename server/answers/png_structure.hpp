#pragma once

// A PNG file's structure, read without decoding its pixels: enough to pass a
// picture on as it came, with its size, when the bytes are whole and sound.

#include <string>
#include <string_view>
#include <variant>

namespace brenvar::server::png_structure {

struct Header {
  int width = 0;
  int height = 0;
  bool may_be_turned = false;  // carries metadata that may ask for a rotation
};

// The header when `bytes` are one whole PNG: the signature; every chunk
// whole, with a matching checksum; a valid header first; the image data in
// one run whose compressed stream begins as it must; a palette where the
// colour type needs one; no critical chunk this format does not define; the
// end chunk last, with nothing after it. Otherwise a text saying what is wrong.
std::variant<Header, std::string> read(std::string_view bytes);

bool has_signature(std::string_view bytes);

}  // namespace brenvar::server::png_structure
