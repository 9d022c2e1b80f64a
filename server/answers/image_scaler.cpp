#include "answers/image_scaler.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <vips/vips8>

#include "answers/png_structure.hpp"

namespace brenvar::server::image_scaler {
namespace {
using vips::VError;
using vips::VImage;

void log_from_vips(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  spdlog::debug("image library: {}", message);
}

// Once per process. The operation cache stays off: it would hold decoded
// pictures, and it recognises a buffer by its address, which a later
// answer's images may reuse.
void start_vips() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    started = VIPS_INIT("mcp-brenvar-server") == 0;
    if (!started) return;
    vips_cache_set_max(0);
    g_log_set_handler("VIPS",
                      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                  G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                      log_from_vips, nullptr);
  });
  if (!started) throw std::runtime_error("the image library (libvips) could not start");
}

// What libvips reported, taken off its error buffer so it does not pile up.
std::string take_vips_error(const VError& error) {
  std::string text = error.what();
  vips_error_clear();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.empty() ? "the image library could not read it" : text;
}

class Blob {
 public:
  explicit Blob(VipsBlob* blob) : blob_(blob) {}
  explicit Blob(std::string_view bytes)
      : blob_(vips_blob_new(nullptr, bytes.data(), bytes.size())) {}
  ~Blob() { vips_area_unref(VIPS_AREA(blob_)); }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;

  VipsBlob* get() const { return blob_; }
  std::string bytes() const {
    std::size_t length = 0;
    const void* data = vips_blob_get(blob_, &length);
    return std::string(static_cast<const char*>(data), length);
  }

 private:
  VipsBlob* blob_;
};

// Only the four kinds MCP clients take are named; anything else libvips
// reads is converted before it is sent.
std::string agent_mime_type(std::string_view loader) {
  constexpr std::array<std::pair<std::string_view, const char*>, 4> known = {{
      {"pngload", "image/png"},
      {"jpegload", "image/jpeg"},
      {"gifload", "image/gif"},
      {"webpload", "image/webp"},
  }};
  for (const auto& [prefix, mime] : known)
    if (loader.starts_with(prefix)) return mime;
  return {};
}

double opaque_alpha(VipsBandFormat format) {
  switch (format) {
    case VIPS_FORMAT_USHORT:
      return 65535;
    case VIPS_FORMAT_FLOAT:
    case VIPS_FORMAT_DOUBLE:
      return 1.0;
    default:
      return 255;
  }
}

constexpr std::array<int, 3> qualities = {85, 65, 45};

FittedImage encode(std::string_view bytes, bool translucent, int long_side, int quality) {
  Blob source(bytes);
  // Fits a square, so the longer side becomes `long_side`; rotation as the
  // file asks, never enlarged.
  VImage image = VImage::thumbnail_buffer(
      source.get(), long_side,
      VImage::option()->set("height", long_side)->set("size", VIPS_SIZE_DOWN));
  FittedImage fitted;
  if (translucent) {
    Blob out(image.webpsave_buffer(VImage::option()->set("Q", quality)->set("strip", true)));
    fitted.bytes = out.bytes();
    fitted.mime_type = "image/webp";
  } else {
    if (image.has_alpha())
      image =
          image.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}));
    Blob out(image.jpegsave_buffer(
        VImage::option()->set("Q", quality)->set("strip", true)->set("optimize_coding", true)));
    fitted.bytes = out.bytes();
    fitted.mime_type = "image/jpeg";
  }
  fitted.width = image.width();
  fitted.height = image.height();
  return fitted;
}

}  // namespace

std::variant<ImageInfo, std::string> inspect(std::string_view bytes) {
  try {
    start_vips();
    VImage image = VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                           VImage::option()
                                               ->set("fail_on", VIPS_FAIL_ON_ERROR)
                                               ->set("access", VIPS_ACCESS_SEQUENTIAL));
    ImageInfo info;
    const char* loader = nullptr;
    if (vips_image_get_string(image.get_image(), VIPS_META_LOADER, &loader) == 0 && loader)
      info.mime_type = agent_mime_type(loader);
    info.agent_ready = !info.mime_type.empty();
    info.width = image.width();
    info.height = image.height();
    if (image.get_typeof(VIPS_META_ORIENTATION) != 0) {
      const int orientation = image.get_int(VIPS_META_ORIENTATION);
      if (orientation >= 5 && orientation <= 8) std::swap(info.width, info.height);
    }
    // Either statistic reads every pixel, so data cut short fails here and
    // never reaches an agent.
    if (image.has_alpha()) {
      const VImage alpha = image.extract_band(image.bands() - 1);
      info.translucent = alpha.min() < opaque_alpha(alpha.format());
    } else {
      image.avg();
    }
    return info;
  } catch (const VError& error) {
    return take_vips_error(error);
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
}

std::variant<ImageInfo, std::string> inspect_structure(std::string_view bytes) {
  if (!png_structure::has_signature(bytes)) return inspect(bytes);
  auto read = png_structure::read(bytes);
  const auto* header = std::get_if<png_structure::Header>(&read);
  // Anything unusual (damage, a rotation to apply) is left to the decoder,
  // which reads what it can and says why it cannot.
  if (!header || header->may_be_turned) return inspect(bytes);
  ImageInfo info;
  info.mime_type = "image/png";
  info.agent_ready = true;
  info.width = header->width;
  info.height = header->height;
  info.pixels_read = false;
  return info;
}

std::optional<FittedImage> fit(std::string_view bytes, const ImageInfo& checked,
                               std::size_t max_bytes) {
  if (fits_as_is(bytes.size(), checked, max_bytes))
    return FittedImage{std::string(bytes), checked.mime_type, checked.width, checked.height, true};
  ImageInfo info = checked;
  if (!info.pixels_read) {
    auto whole = inspect(bytes);
    if (const auto* why = std::get_if<std::string>(&whole)) throw std::runtime_error(*why);
    info = std::get<ImageInfo>(whole);
  }
  try {
    start_vips();
    const int full_side = std::max(info.width, info.height);
    const int floor_side = std::min(full_side, smallest_long_side);
    int side = full_side;
    std::size_t quality = 0;
    for (;;) {
      FittedImage fitted = encode(bytes, info.translucent, side, qualities[quality]);
      if (fitted.bytes.size() <= max_bytes) return fitted;
      if (side <= floor_side) {
        if (++quality == qualities.size()) return std::nullopt;
        continue;
      }
      // The size follows the pixel count: aim just under the room, but move
      // by at least a tenth and at most a half of the side each step.
      const double ratio = std::clamp(0.95 * std::sqrt(static_cast<double>(max_bytes) /
                                                       static_cast<double>(fitted.bytes.size())),
                                      0.5, 0.9);
      side = std::max(floor_side, static_cast<int>(side * ratio));
    }
  } catch (const VError& error) {
    throw std::runtime_error(take_vips_error(error));
  }
}

}  // namespace brenvar::server::image_scaler
