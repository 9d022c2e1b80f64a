// Looks request paths up in the compiled-in asset table. Nothing here touches
// the file system: a path is either one of the table's keys or not found.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/embedded_asset.hpp"

namespace brenvar {

struct Asset {
  std::string path;
  std::string content_type;
  std::string body;
};

class AssetStore {
 public:
  explicit AssetStore(std::span<const assets::EmbeddedAsset> table);
  // The store compiled into this executable.
  static const AssetStore& embedded();

  // The root ("/" or "") means the loading page; anything else must be a key.
  std::optional<Asset> find(std::string_view request_path) const;
  std::size_t size() const { return table_.size(); }
  std::span<const assets::EmbeddedAsset> entries() const { return table_; }

 private:
  std::span<const assets::EmbeddedAsset> table_;
};

// "text/html; charset=utf-8" and so on, from the path's extension.
std::string content_type_for(std::string_view path);

// Throws std::runtime_error when the bytes are not a valid Brotli stream of
// exactly `expected_size` bytes.
std::string brotli_decompress(const unsigned char* data, std::size_t size,
                              std::size_t expected_size);

}  // namespace brenvar
