#include "parsing/utf8_carry.hpp"

namespace brenvar::server {
namespace {

// Length of the sequence a lead byte announces; 0 for a continuation byte,
// 1 for ASCII and for bytes that lead nothing (left for the JSON writer to
// replace).
std::size_t sequence_length(unsigned char lead) {
  if ((lead & 0xC0) == 0x80) return 0;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

std::string Utf8Carry::take(std::string_view piece) {
  std::string text = std::move(held_);
  held_.clear();
  text.append(piece);
  // Look back at most three bytes for the lead byte of an unfinished character.
  std::size_t scan = text.size() < 4 ? text.size() : 4;
  for (std::size_t back = 1; back <= scan; ++back) {
    std::size_t at = text.size() - back;
    std::size_t need = sequence_length(static_cast<unsigned char>(text[at]));
    if (need == 0) continue;
    if (need > back) {
      held_ = text.substr(at);
      text.resize(at);
    }
    break;
  }
  return text;
}

std::string Utf8Carry::flush() {
  std::string rest = std::move(held_);
  held_.clear();
  return rest;
}

}  // namespace brenvar::server
