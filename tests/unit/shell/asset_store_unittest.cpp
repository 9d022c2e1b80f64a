// The compiled-in asset table against the files it was built from.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/asset_store.hpp"

namespace brenvar {
namespace {

// Binary mode turns off newline translation, so the bytes compare exactly with the embedded copy.
// A file that cannot be opened gives an empty string, not an error, and then shows up as a size
// difference in the failure text.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads one path per line and skips blank lines. Each path serves both as the key in the table and
// as the suffix added straight to the asset directory, so it has to start with a slash. A list
// that cannot be opened gives an empty vector.
std::vector<std::string> listed_paths() {
  std::ifstream in(BRENVAR_SHELL_ASSET_LIST);
  std::vector<std::string> paths;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) paths.push_back(line);
  }
  return paths;
}

TEST(EmbeddedAssets, HoldExactlyTheListedFilesAndRoundTripByteForByte) {
  const auto& store = AssetStore::embedded();
  const auto listed = listed_paths();
  // The fixed count catches an unreadable list, which would otherwise leave the loop below with
  // nothing to check. Adding or removing an asset means changing this number too.
  ASSERT_EQ(listed.size(), 43u);
  // Sets make the comparison independent of the order in which the table and the list hold their
  // paths.
  std::set<std::string> in_table;
  for (const auto& entry : store.entries()) in_table.insert(entry.path);
  EXPECT_EQ(in_table, std::set<std::string>(listed.begin(), listed.end()));
  for (const auto& path : listed) {
    SCOPED_TRACE(path);
    auto asset = store.find(path);
    ASSERT_TRUE(asset.has_value());
    const std::string on_disk = read_file(std::string(BRENVAR_SHELL_ASSET_DIR) + path);
    // Compared whole, reported briefly: these are client files of hundreds of lines.
    EXPECT_TRUE(asset->body == on_disk)
        << "embedded " << asset->body.size() << " bytes, on disk " << on_disk.size()
        << " (a file changed since the build: rebuild brenvar_shell_assets)";
  }
}

TEST(EmbeddedAssets, RootServesTheLoadingPage) {
  const auto& store = AssetStore::embedded();
  // The empty path and the single slash are both aliases, and the returned asset carries the path
  // it resolved to rather than the one asked for.
  for (const char* root : {"", "/"}) {
    SCOPED_TRACE(root);
    auto page = store.find(root);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->path, "/index.html");
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(page->body, store.find("/index.html")->body);
  }
}

TEST(EmbeddedAssets, UnknownAndTraversalPathsAreNotFound) {
  // Lookup is an exact match on the whole key: no case folding, collapsing of dots, percent
  // decoding or query stripping. "/css/../index.html" would name a real page if it were
  // normalised, so a miss shows that it is not.
  const char* paths[] = {
      "/missing.html", "index.html", "//index.html", "/INDEX.HTML", "/index.html/",
      "/css", "/css/", "/js/modules", "/../index.html", "/css/../index.html",
      "/./index.html", "/js/vendor/../../index.html", "/%2e%2e/etc/passwd", "/../../../../etc/passwd",
      "/etc/passwd", "/index.html?x=1",
  };
  const auto& store = AssetStore::embedded();
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(store.find(path).has_value());
  }
  // "/index.html" is 11 characters, so a length of 12 takes in the NUL. A lookup that treated the
  // view as a C string would stop there and wrongly find the page.
  EXPECT_FALSE(store.find(std::string_view("/index.html\0", 12)).has_value());
}

TEST(ContentTypes, FollowTheExtensionWithCharsetForText) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/css/styles.css", "text/css; charset=utf-8"},
      {"/js/app.js", "text/javascript; charset=utf-8"},
      {"/icon.svg", "image/svg+xml; charset=utf-8"},
      {"/icon-192.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/data.json", "application/json; charset=utf-8"},
      {"/PAGE.HTML", "text/html; charset=utf-8"},
      {"/archive.js.map", "application/octet-stream"},
      {"/no-extension", "application/octet-stream"},
      {"/js", "application/octet-stream"},
  };
  // Only the text after the last dot counts, in either case: "/archive.js.map" is judged by "map",
  // not "js", and "/js" has no dot, so both get the fallback type.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(content_type_for(c.path), c.type);
  }
}

TEST(BrotliDecompress, RejectsDamagedOrMisSizedEntries) {
  // The first entry stands for all of them, so the table must not be empty.
  const auto& entry = AssetStore::embedded().entries()[0];
  EXPECT_NO_THROW(brotli_decompress(entry.data, entry.compressed_size, entry.original_size));
  // Half of the stream ends before the data does, which must throw rather than return the part
  // already decoded.
  EXPECT_THROW(brotli_decompress(entry.data, entry.compressed_size / 2, entry.original_size),
               std::runtime_error);
  // The original size is an exact expectation, not an upper limit: a stream that yields one byte
  // fewer than stated is an error as well.
  EXPECT_THROW(brotli_decompress(entry.data, entry.compressed_size, entry.original_size + 1),
               std::runtime_error);
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_THROW(brotli_decompress(garbage, sizeof garbage, 10), std::runtime_error);
}

}  // namespace
}  // namespace brenvar
