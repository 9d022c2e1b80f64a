#pragma once

// How much of one MCP tool result line the attached images may take, and how
// that room is shared among them. Arithmetic only, apart from the images.

#include <cstddef>
#include <string>
#include <vector>

namespace brenvar::server::result_budget {

// Common MCP clients drop the connection on a message line over 10 MiB.
inline constexpr std::size_t default_line_bytes = 8 * 1024 * 1024;
// What the `--max-result-mib` option accepts.
inline constexpr std::size_t min_line_mib = 1;
inline constexpr std::size_t max_line_mib = 1024;
// Kept free for the request id in the answer's envelope: clients use a
// number or a short text, never anything near this long.
inline constexpr std::size_t id_allowance = 1024;

constexpr std::size_t base64_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// The most bytes whose Base64 text takes no more than `characters`.
constexpr std::size_t largest_bytes_for(std::size_t characters) { return characters / 4 * 3; }

// Characters left for image data in a line of `line_bytes` whose other parts
// (envelope without the id, text, image blocks with empty data, the line
// break) take `other_bytes`; 0 when nothing is left.
std::size_t image_room(std::size_t line_bytes, std::size_t other_bytes);

// Shares `room` characters among images that want `wanted[i]` each. An image
// that wants no more than an even share of what the larger ones leave gets
// all it wants, so small images keep their original; the larger ones split
// the rest evenly. The shares never add up to more than `room`.
std::vector<std::size_t> share_room(std::size_t room, const std::vector<std::size_t>& wanted);

// The Base64 characters an image of `bytes` wants when no image may exceed
// `size_limit` bytes (0: no limit).
std::size_t wanted_characters(std::size_t bytes, std::size_t size_limit);

// "8 MiB", "512 KiB", "1.5 MiB", "900 B": sizes as the user and agent read them.
std::string format_size(std::size_t bytes);

}  // namespace brenvar::server::result_budget
