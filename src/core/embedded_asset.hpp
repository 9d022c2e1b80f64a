// One file of the web client as compiled into the shell: Brotli-compressed
// bytes plus the size they expand to.
#pragma once

#include <cstddef>

namespace brenvar::assets {

struct EmbeddedAsset {
  const char* path;  // starts with "/"
  const unsigned char* data;
  std::size_t compressed_size;
  std::size_t original_size;
};

// Defined by the generated table.
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

}  // namespace brenvar::assets
