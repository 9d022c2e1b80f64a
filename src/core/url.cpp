/*
 * Reads the scheme, host, port and path of an absolute URL through GLib and compares two results
 * by origin. Scheme and host are folded to lower case while parsing, because same_origin compares
 * them as plain strings. An absent port stays -1 until effective_port fills in the scheme's
 * default.
 */
#include "core/url.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace brenvar {

namespace {

std::string lower(const char* text) {
  std::string out = text ? text : "";
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return out;
}

}  // namespace

std::optional<ParsedUrl> ParsedUrl::parse(std::string_view text) {
  const std::string copy(text);
  // GLib stops at an embedded NUL; such a string is no URL at all.
  if (copy.size() != std::char_traits<char>::length(copy.c_str())) return std::nullopt;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(copy.c_str(), G_URI_FLAGS_NONE, nullptr), &g_uri_unref);
  if (!uri) return std::nullopt;
  ParsedUrl url;
  url.scheme = lower(g_uri_get_scheme(uri.get()));
  url.host = lower(g_uri_get_host(uri.get()));
  url.port = g_uri_get_port(uri.get());
  url.path = g_uri_get_path(uri.get());
  return url;
}

int ParsedUrl::effective_port() const {
  if (port != -1) return port;
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return -1;
}

bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

}  // namespace brenvar
