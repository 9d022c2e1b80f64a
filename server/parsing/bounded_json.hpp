#pragma once

// Every JSON text from outside (HTTP bodies, WebSocket messages, MCP lines,
// stored files) is parsed here. Deeply nested input is refused before it is
// built: nlohmann's copy, dump and comparison recurse once per level, so a
// small body of nested arrays would otherwise exhaust the stack.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brenvar::server {

// No message of ours nests deeper than a handful of levels; 64 leaves room
// for any settings a page may store.
inline constexpr std::size_t max_json_depth = 64;

// The parsed value, or nullopt with `error` set to a text for the sender.
// Never throws.
std::optional<nlohmann::json> parse_json(std::string_view text, std::string* error = nullptr,
                                         std::size_t max_depth = max_json_depth);

// The text with each lone UTF-16 surrogate escape (one not in a high-low
// pair) written as \uFFFD. The parser refuses lone surrogates, yet a page or
// an agent that cuts a string inside an emoji sends them, and a broken
// character must not cost the user the whole message.
std::string replace_lone_surrogates(std::string_view text);

}  // namespace brenvar::server
