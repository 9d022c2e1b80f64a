/*
 * Serves files held Brotli-compressed in memory: find() scans the table for an exact path, picks
 * the content type from that path's extension and unpacks the bytes into a new string on each
 * call. Nothing is cached, and the store holds just a view of the table, so the table must outlive
 * it. An unknown path gives nullopt, while damaged data makes find() throw.
 */
#include "core/asset_store.hpp"

#include <brotli/decode.h>

#include <array>
#include <stdexcept>

namespace brenvar {

namespace {

constexpr std::string_view kRootPage = "/index.html";

// The suffix must be given in lower case, since just the text is folded: "/LOGO.PNG" matches
// ".png", but a suffix ".PNG" would match nothing.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

AssetStore::AssetStore(std::span<const assets::EmbeddedAsset> table) : table_(table) {}

const AssetStore& AssetStore::embedded() {
  static const AssetStore store({assets::kEmbeddedAssets, assets::kEmbeddedAssetCount});
  return store;
}

std::optional<Asset> AssetStore::find(std::string_view request_path) const {
  const std::string_view path =
      (request_path.empty() || request_path == "/") ? kRootPage : request_path;
  for (const auto& entry : table_) {
    if (path != entry.path) continue;
    return Asset{std::string(path), content_type_for(path),
                 brotli_decompress(entry.data, entry.compressed_size, entry.original_size)};
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view path) {
  struct Row {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Row, 9> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml; charset=utf-8"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff2", "font/woff2"},
  }};
  for (const auto& row : kTypes) {
    if (ends_with_ci(path, row.extension)) return std::string(row.type);
  }
  return "application/octet-stream";
}

std::string brotli_decompress(const unsigned char* data, std::size_t size,
                              std::size_t expected_size) {
  std::string out(expected_size, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written. A stream too long for
  // the buffer makes the decoder fail, and a shorter one leaves this below expected_size, so both
  // end in the throw.
  std::size_t decoded = expected_size;
  // An empty file still round-trips: Brotli wants a non-null output buffer.
  char spare = 0;
  auto* target = reinterpret_cast<uint8_t*>(expected_size ? out.data() : &spare);
  if (BrotliDecoderDecompress(size, data, &decoded, target) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != expected_size) {
    throw std::runtime_error("embedded asset is damaged: Brotli stream did not decode");
  }
  return out;
}

}  // namespace brenvar
