/*
 * Turns a request's relative path into a file under a root folder, and that file's bytes into an
 * HTTP answer with a validator. The path is decoded once, checked byte by byte and segment by
 * segment, and only then resolved on disk, so the checks see the same text the file system gets.
 * The answer hashes the bytes into an entity tag and sends no body when the client already names
 * that tag.
 */
#include "web/static_files.hpp"

#include "parsing/ascii.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <system_error>

namespace brenvar::server {
namespace fs = std::filesystem;
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_safe_byte(unsigned char c) {
  if (c < 0x20 || c >= 0x7f) return false;
  return c != '\\' && c != '%' && c != ';' && c != '#' && c != '?' && c != ':';
}

bool is_safe_segment(std::string_view segment) {
  // Empty segments ("a//b", a leading '/') and every dot-led name ("..",
  // ".", ".hidden") are refused.
  return !segment.empty() && segment.front() != '.';
}

}  // namespace

// Decodes in a single pass: "%41" becomes 4 * 16 + 1 = 65, "A", while "%252e" becomes "%2e" and
// stays so. A "%" without two hex digits after it fails the whole text.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::optional<fs::path> resolve_static_path(const fs::path& root, std::string_view relative) {
  auto decoded = percent_decode(relative);
  if (!decoded || decoded->empty()) return std::nullopt;
  // Runs after decoding, so an escaped control byte or backslash is caught too, as is a "%" left
  // by double escaping. Bytes from 0x7f up are refused, so names must be plain ASCII.
  if (!std::all_of(decoded->begin(), decoded->end(),
                   [](char c) { return is_safe_byte(static_cast<unsigned char>(c)); }))
    return std::nullopt;

  fs::path result = root;
  std::string_view rest = *decoded;
  // A trailing slash leaves an empty last segment, so "css/" is refused like "a//b".
  while (true) {
    auto slash = rest.find('/');
    auto segment = rest.substr(0, slash);
    if (!is_safe_segment(segment)) return std::nullopt;
    result /= std::string(segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }

  // A symbolic link inside the folder must not lead out of it either.
  std::error_code ec;
  auto real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  // canonical() fails on a path that does not exist, so a missing file ends here as well.
  auto real_file = fs::canonical(result, ec);
  if (ec || !fs::is_regular_file(real_file, ec)) return std::nullopt;
  // Compares whole path components, not characters: "/srv/page2/x" is not inside "/srv/page",
  // though the text begins the same.
  auto [root_end, _] =
      std::mismatch(real_root.begin(), real_root.end(), real_file.begin(), real_file.end());
  if (root_end != real_root.end()) return std::nullopt;
  return real_file;
}

std::string content_type_for(const fs::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
  };
  // Only the last extension counts, in any case: "app.min.JS" is looked up as ".js".
  auto it = kTypes.find(ascii_lower(file.extension().string()));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// The quotes are part of the tag, as the header needs them: 16 digest bytes give 32 hex digits, 34
// characters in all.
std::string entity_tag_for(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  // 128 bits tell every version of a file apart.
  for (unsigned int i = 0; i < std::min(length, 16u); ++i) {
    tag += kHex[digest[i] >> 4];
    tag += kHex[digest[i] & 15];
  }
  return tag + "\"";
}

bool none_match_names(const std::vector<std::string>& if_none_match, std::string_view tag) {
  for (std::string_view value : if_none_match) {
    while (!value.empty()) {
      const auto comma = value.find(',');
      auto item = value.substr(0, comma);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (item == "*") return true;
      // The weak mark is dropped before comparing, since If-None-Match asks for weak comparison:
      // W/"ab" matches "ab".
      if (item.substr(0, 2) == "W/") item.remove_prefix(2);
      if (item == tag) return true;
    }
  }
  return false;
}

HttpResponse static_file_answer(const fs::path& file, std::string bytes,
                                const std::vector<std::string>& if_none_match) {
  // Hashed before the bytes are moved into the answer below.
  const std::string tag = entity_tag_for(bytes);
  // "no-cache" lets a browser keep the file but makes it ask again before each use, which is what
  // brings the tag back for the 304.
  HeaderList headers = {{"ETag", tag},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Cache-Control", "no-cache"}};
  if (none_match_names(if_none_match, tag))
    return {304, content_type_for(file), std::string(), std::move(headers)};
  return {200, content_type_for(file), std::move(bytes), std::move(headers)};
}

}  // namespace brenvar::server
