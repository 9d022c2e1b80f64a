#pragma once

// Pictures made fit for an agent with libvips: read whole (or, for a PNG
// passed on as it is, checked in its structure) to prove they are pictures,
// kept as they are when they fit, else made smaller step by step.
// Safe to call from any one thread at a time per image; libvips starts once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brenvar::server::image_scaler {

// Below this many pixels on the longer side a screenshot is no longer worth
// reading, so an image is never made smaller than that (nor ever larger).
inline constexpr int smallest_long_side = 256;

struct ImageInfo {
  std::string mime_type;  // what the bytes are, whatever their name says
  int width = 0;          // as shown, after any rotation the file asks for
  int height = 0;
  bool translucent = false;  // some pixel is not fully opaque
  bool agent_ready = false;  // PNG, JPEG, GIF or WebP: what MCP clients take
  // Every pixel was decoded; without that, `translucent` is not known yet.
  bool pixels_read = true;
};

// Decodes all of `bytes`; a text saying why when they are not a picture
// libvips can read to the end.
std::variant<ImageInfo, std::string> inspect(std::string_view bytes);

// Like inspect, but a PNG that is whole and sound in its structure (see
// png_structure.hpp) is not decoded: sent on as it came, it needs its size
// alone. fit() decodes it when it has to be made smaller.
std::variant<ImageInfo, std::string> inspect_structure(std::string_view bytes);

struct FittedImage {
  std::string bytes;
  std::string mime_type;
  int width = 0;
  int height = 0;
  bool original = false;  // the bytes as they came
};

// Whether a picture of `size` bytes goes on as it came within `max_bytes`.
inline bool fits_as_is(std::size_t size, const ImageInfo& info, std::size_t max_bytes) {
  return info.agent_ready && size <= max_bytes;
}

// At most `max_bytes`: the original when it is agent-ready and fits; else
// re-encoded (JPEG, or WebP to keep transparency) at the largest size that
// fits, aspect ratio kept, stepping down in size and then quality. nullopt
// when not even `smallest_long_side` at the lowest quality fits. Throws
// std::runtime_error when bytes not decoded yet turn out not to be a picture.
std::optional<FittedImage> fit(std::string_view bytes, const ImageInfo& info,
                               std::size_t max_bytes);

}  // namespace brenvar::server::image_scaler
