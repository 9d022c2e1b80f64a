// Command output cut into pipe-sized pieces at any byte: nothing is lost or
// reordered, and valid UTF-8 leaves in pieces that are each valid UTF-8.
// The first byte sets the piece size.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "parsing/utf8_carry.hpp"

namespace {

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t value = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = value << 6 | (next & 0x3F);
    }
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece_size = 1 + data[0] % 9;
  std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool valid = valid_utf8(stream);

  brenvar::server::Utf8Carry carry;
  std::string joined;
  for (std::size_t at = 0; at < stream.size(); at += piece_size) {
    auto text = carry.take(stream.substr(at, piece_size));
    if (valid) FUZZ_CHECK(valid_utf8(text));
    joined += text;
  }
  auto rest = carry.flush();
  if (valid) FUZZ_CHECK(rest.empty());
  joined += rest;
  FUZZ_CHECK(joined == stream);
  return 0;
}
