#pragma once

// Files under the web root's `static/` folder, and their content types.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace brenvar::server
