#pragma once

// Cuts the byte stream from the agent into lines. A line longer than the cap
// is not buffered: it is reported once as oversized and skipped up to its end,
// so one huge message cannot exhaust memory or stall the lines after it.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace brenvar::mcp {

class LineSplitter {
 public:
  using OnLine = std::function<void(std::string_view line)>;
  using OnOversized = std::function<void()>;

  LineSplitter(std::size_t max_line_bytes, OnLine on_line, OnOversized on_oversized);

  void feed(std::string_view bytes);
  // End of input: a last line without a line break still counts.
  void finish();

 private:
  void take(std::string_view piece, bool line_ends);

  std::size_t max_line_bytes_;
  OnLine on_line_;
  OnOversized on_oversized_;
  std::string partial_;
  bool skipping_ = false;
};

}  // namespace brenvar::mcp
