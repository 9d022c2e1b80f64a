// Any JSON text from outside: never throws, never builds a value nested
// deeper than asked, and agrees with the plain parser on what it accepts.
// The first byte sets the depth limit.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "parsing/bounded_json.hpp"

using nlohmann::json;

namespace {

std::size_t depth_of(const json& value) {
  std::size_t deepest = 0;
  if (value.is_structured())
    for (const auto& child : value) deepest = std::max(deepest, depth_of(child));
  return value.is_structured() ? deepest + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t limit = data[0] % 80;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string error;
  auto parsed = brenvar::server::parse_json(text, &error, limit);
  if (!parsed) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(depth_of(*parsed) <= limit);
  auto plain = json::parse(text, nullptr, false);
  FUZZ_CHECK(!plain.is_discarded() && plain == *parsed);
  return 0;
}
