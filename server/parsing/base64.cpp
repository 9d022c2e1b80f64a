/*
 * Turns bytes into padded Base64 and back, and tells whether a text is the exact form the encoder
 * makes. Both directions pack a group of three bytes or four characters into one 32-bit number and
 * cut it up again by shifts. The canonical check looks only at length, padding and leftover bits,
 * so it relies on the text having been decoded to those bytes first.
 */
#include "parsing/base64.hpp"

#include <array>
#include <cstdint>

namespace brenvar::server {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each Base64 character; 64 marks every other byte.
constexpr std::array<std::uint8_t, 256> kValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(64);
  for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return values;
}();

}  // namespace

// Both directions write into storage sized once: images carry tens of
// megabytes, and appending a character at a time took most of their time.
std::string base64_encode(std::string_view bytes) {
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* to = out.data();
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    to[0] = kAlphabet[n >> 18 & 63];
    to[1] = kAlphabet[n >> 12 & 63];
    to[2] = kAlphabet[n >> 6 & 63];
    to[3] = kAlphabet[n & 63];
    to += 4;
  }
  // One byte left gives two characters and "==", two give three and "=". The single byte "M"
  // (0x4d) becomes "TQ==".
  if (i < bytes.size()) {
    std::uint32_t n = std::uint32_t{in[i]} << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t{in[i + 1]} << 8;
    to[0] = kAlphabet[n >> 18 & 63];
    to[1] = kAlphabet[n >> 12 & 63];
    to[2] = i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    to[3] = '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single leftover character carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t whole = text.size() / 4 * 4;
  const std::size_t rest = text.size() - whole;
  // Two leftover characters hold one byte and three hold two, hence rest - 1: 7 characters give 3
  // + 2 = 5 bytes.
  std::string out(whole / 4 * 3 + (rest == 0 ? 0 : rest - 1), '\0');
  char* to = out.data();
  for (std::size_t i = 0; i < whole; i += 4) {
    const std::uint32_t a = kValues[in[i]], b = kValues[in[i + 1]], c = kValues[in[i + 2]],
                        d = kValues[in[i + 3]];
    // Valid values stay below 64, so this bit survives the OR when at least one character is
    // outside the alphabet, a "=" in the middle included.
    if ((a | b | c | d) & 64) return std::nullopt;
    const std::uint32_t n = a << 18 | b << 12 | c << 6 | d;
    to[0] = static_cast<char>(n >> 16 & 0xff);
    to[1] = static_cast<char>(n >> 8 & 0xff);
    to[2] = static_cast<char>(n & 0xff);
    to += 3;
  }
  std::uint32_t bits = 0;
  for (std::size_t i = whole; i < text.size(); ++i) {
    const std::uint32_t v = kValues[in[i]];
    if (v & 64) return std::nullopt;
    bits = bits << 6 | v;
  }
  // Two characters carry 12 bits and the low 4 are dropped; three carry 18 and lose 2. Dropped
  // bits that are set do not fail the decoding.
  if (rest == 2) to[0] = static_cast<char>(bits >> 4 & 0xff);
  if (rest == 3) {
    to[0] = static_cast<char>(bits >> 10 & 0xff);
    to[1] = static_cast<char>(bits >> 2 & 0xff);
  }
  return out;
}

bool is_canonical_base64(std::string_view text, std::string_view bytes) {
  if (text.size() != (bytes.size() + 2) / 3 * 4) return false;
  switch (bytes.size() % 3) {
    case 1:
      // Only the upper two bits of the last character belong to the byte, so the lower four must
      // be zero: "TQ==" passes (Q is 16), while "TR==" decodes to the same byte but fails (R is
      // 17).
      return text.ends_with("==") && (kValues[static_cast<unsigned char>(text[text.size() - 3])] & 15) == 0;
    case 2:
      return text.ends_with("=") && !text.ends_with("==") &&
             (kValues[static_cast<unsigned char>(text[text.size() - 2])] & 3) == 0;
    default:
      return !text.ends_with("=");
  }
}

}  // namespace brenvar::server
