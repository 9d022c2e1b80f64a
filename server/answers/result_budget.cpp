/*
 * Turns byte counts into character budgets for images and into readable text. image_room and
 * wanted_characters both answer in characters of the result line, the unit share_room divides, so
 * raw image sizes must be converted before they are shared out. The functions keep no state.
 */
#include "answers/result_budget.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace brenvar::server::result_budget {

std::size_t image_room(std::size_t line_bytes, std::size_t other_bytes) {
  const std::size_t taken = other_bytes + id_allowance;
  // Comparing first keeps the unsigned subtraction from wrapping to a huge room.
  return line_bytes > taken ? line_bytes - taken : 0;
}

std::vector<std::size_t> share_room(std::size_t room, const std::vector<std::size_t>& wanted) {
  std::vector<std::size_t> order(wanted.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return wanted[a] < wanted[b]; });
  std::vector<std::size_t> shares(wanted.size(), 0);
  std::size_t left = room;
  std::size_t waiting = wanted.size();
  std::size_t next = 0;
  // Smallest first: whoever fits an even share of what is left takes only
  // what it wants, which leaves more for the rest.
  for (; next < order.size(); ++next, --waiting) {
    const std::size_t want = wanted[order[next]];
    // With room 100 and wants 10, 80, 60: 10 is within 33, then 60 exceeds 90 / 2, so the last two
    // get 45 each.
    if (want > left / waiting) break;
    shares[order[next]] = want;
    left -= want;
  }
  // `waiting` still counts exactly the images left; the division's remainder stays unused.
  for (; next < order.size(); ++next) shares[order[next]] = left / waiting;
  return shares;
}

std::size_t wanted_characters(std::size_t bytes, std::size_t size_limit) {
  return base64_length(size_limit > 0 ? std::min(bytes, size_limit) : bytes);
}

std::string format_size(std::size_t bytes) {
  static constexpr const char* units[] = {"KiB", "MiB", "GiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // GiB is the last unit, so larger values keep growing in it, as in "2048 GiB".
  while (value >= 1024 && unit < 2) {
    value /= 1024;
    ++unit;
  }
  // One decimal only where it says something: "8 MiB", "1.5 MiB", "120 KiB".
  const bool whole = value >= 99.95 || std::fabs(value - std::round(value)) < 0.05;
  char text[32];
  std::snprintf(text, sizeof text, whole ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace brenvar::server::result_budget
