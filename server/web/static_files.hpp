#pragma once

// Files under the web root's `static/` folder, and their content types.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/http_message.hpp"

namespace brenvar::server {

// Maps the part of a request path after "/static/" to a regular file inside
// `root`, or nothing. The text is percent-decoded once; anything that could
// name a place outside `root` or mean something else to another layer
// (dot segments, back-slashes, NUL and control bytes, a second level of
// encoding, non-ASCII bytes such as overlong encodings, ';', '#', '?') is
// refused rather than repaired.
std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& root,
                                                         std::string_view relative);

// Percent-decodes once; nothing when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

std::string content_type_for(const std::filesystem::path& file);

// A strong validator for a file's bytes: a quoted digest, so a file changed
// in place (or replaced by one with the same size and time) gets a new one.
std::string entity_tag_for(std::string_view bytes);

// Whether the If-None-Match values a request carried name `tag` (or are
// "*"); the comparison is the weak one, so a W/ form of our tag matches too.
bool none_match_names(const std::vector<std::string>& if_none_match, std::string_view tag);

// The answer for a static file's bytes: 304 without a body when the request
// already holds them, otherwise the bytes; either way with the validator, and
// kept by the browser only as long as it asks again before each use.
HttpResponse static_file_answer(const std::filesystem::path& file, std::string bytes,
                                const std::vector<std::string>& if_none_match);

}  // namespace brenvar::server
