/*
 * Cuts each chunk at its line breaks and hands the pieces to take, which passes a line on, keeps
 * its start for the next chunk, or skips it.
 */
#include "line_splitter.hpp"

namespace brenvar::mcp {

LineSplitter::LineSplitter(std::size_t max_line_bytes, OnLine on_line, OnOversized on_oversized)
    : max_line_bytes_(max_line_bytes),
      on_line_(std::move(on_line)),
      on_oversized_(std::move(on_oversized)) {}

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    if (end == std::string_view::npos) {
      take(bytes, false);
      return;
    }
    take(bytes.substr(0, end), true);
    bytes.remove_prefix(end + 1);
  }
}

void LineSplitter::finish() {
  if (!partial_.empty() || skipping_) take({}, true);
}

void LineSplitter::take(std::string_view piece, bool line_ends) {
  // With a cap of 10 and 8 bytes held, a piece of 3 makes 11 and drops the line; exactly 10 still
  // passes.
  if (!skipping_ && partial_.size() + piece.size() > max_line_bytes_) {
    skipping_ = true;
    partial_.clear();
    partial_.shrink_to_fit();
    on_oversized_();
  }
  if (skipping_) {
    if (line_ends) skipping_ = false;
    return;
  }
  if (!line_ends) {
    partial_.append(piece);
    return;
  }
  if (partial_.empty()) {
    on_line_(piece);
  } else {
    partial_.append(piece);
    std::string line = std::move(partial_);
    // Emptied before the callback, so the next line starts clean.
    partial_.clear();
    on_line_(line);
  }
}

}  // namespace brenvar::mcp
