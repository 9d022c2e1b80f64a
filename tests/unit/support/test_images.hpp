#pragma once

// Pictures made in the test with libvips: noise, so that they compress
// badly and their size follows their pixel count.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vips/vips8>

namespace brenvar::server::testing {

inline vips::VImage noise(int width, int height, int bands = 3) {
  if (VIPS_INIT("brenvar-test") != 0) vips_error_exit("cannot start libvips");
  auto band = [&] {
    return vips::VImage::gaussnoise(width, height,
                                    vips::VImage::option()->set("mean", 128.0)->set("sigma", 80.0))
        .cast(VIPS_FORMAT_UCHAR);
  };
  vips::VImage image = band();
  for (int i = 1; i < bands; ++i) image = image.bandjoin(band());
  return image.copy(vips::VImage::option()->set(
      "interpretation", bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
}

// An alpha band of one value: 255 is opaque everywhere.
inline vips::VImage with_alpha(const vips::VImage& image, double alpha) {
  return image.bandjoin_const({alpha}).copy(
      vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

inline std::string take(VipsBlob* blob) {
  std::size_t length = 0;
  const void* data = vips_blob_get(blob, &length);
  std::string bytes(static_cast<const char*>(data), length);
  vips_area_unref(VIPS_AREA(blob));
  return bytes;
}

inline std::string png(const vips::VImage& image) {
  return take(image.pngsave_buffer(vips::VImage::option()->set("compression", 1)));
}
inline std::string jpeg(const vips::VImage& image) { return take(image.jpegsave_buffer()); }
// The checksum a PNG chunk carries over its name and data.
inline std::uint32_t crc_of(std::string_view name_and_data) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(name_and_data.data()),
                                            name_and_data.size()));
}

inline std::string tiff(const vips::VImage& image) { return take(image.tiffsave_buffer()); }

}  // namespace brenvar::server::testing
