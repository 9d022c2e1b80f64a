// The agent's byte stream cut into lines: the same lines however the stream
// is cut into reads, none longer than the cap and none holding a line break.
// The first byte sets the cap, the second the read size.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "line_splitter.hpp"

using brenvar::mcp::LineSplitter;

namespace {

std::vector<std::string> split(std::string_view stream, std::size_t cap, std::size_t read_size) {
  std::vector<std::string> events;
  LineSplitter splitter(
      cap, [&](std::string_view line) { events.emplace_back(line); },
      [&] { events.emplace_back("\x01oversized"); });
  for (std::size_t at = 0; at < stream.size(); at += read_size)
    splitter.feed(stream.substr(at, read_size));
  splitter.finish();
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t cap = 1 + data[0] % 64;
  const std::size_t read_size = 1 + data[1] % 17;
  std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  const auto whole = split(stream, cap, stream.size() + 1);
  FUZZ_CHECK(split(stream, cap, read_size) == whole);
  std::size_t breaks = 0;
  for (char c : stream) breaks += c == '\n';
  FUZZ_CHECK(whole.size() <= breaks + 1);
  for (const auto& line : whole) {
    if (line == "\x01oversized") continue;
    FUZZ_CHECK(line.size() <= cap);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
  }
  return 0;
}
