#pragma once

// Reads an image the user dropped on the page, by its local path. The page
// only names a path; we decide whether it is an image we may hand back.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace brenvar::server {

inline constexpr std::size_t kLocalImageCap = 20 * 1024 * 1024;

// Either {"error": reason} or an image record without timestamp:
// {"name", "size", "type", "data"}. The path must be absolute and end in an
// image extension; the file is opened without blocking (so a FIFO or device
// cannot hang us) and must then be a regular file, at most `cap` bytes, whose
// first bytes are those of an image.
nlohmann::json read_local_image(std::string_view path, std::size_t cap = kLocalImageCap);

// The image type that `head` (the first bytes of a file) starts with, or "".
std::string sniff_image_type(std::string_view head);

bool has_image_extension(std::string_view path);

}  // namespace brenvar::server
