/*
 * Creates the per-run key and decides from the request line and headers whether a request may
 * pass. The key is looked for first in the path, then in the cookie named after the port, and both
 * routes compare it through same_key. A keyed path is rewritten to the plain one, so routing has
 * to come after admit, and may_be_cached expects that plain path too.
 */
#include "web/access_key.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace brenvar::server {
namespace {

constexpr std::string_view kPrefix = "/k/";

std::string cookie_name(unsigned short port) { return "brenvar_key_" + std::to_string(port); }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool cookie_carries_key(const HttpRequest& request, std::string_view key, unsigned short port) {
  const std::string name = cookie_name(port);
  bool found = false;
  for (const auto& header : request.header_values("Cookie")) {
    std::string_view rest = header;
    while (!rest.empty()) {
      auto end = rest.find(';');
      auto pair = trim(rest.substr(0, end));
      // Moves on before the pair is examined, so the `continue` below cannot loop on the same
      // pair. Without a further ';' the rest becomes empty and the loop ends.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      auto equals = pair.find('=');
      if (equals == std::string_view::npos || trim(pair.substr(0, equals)) != name) continue;
      // A browser may send several cookies of one name, so one match is enough and a later
      // mismatch does not undo it. same_key stands first so that it runs for each of them, found
      // or not.
      found = same_key(trim(pair.substr(equals + 1)), key) || found;
    }
  }
  return found;
}

HttpResponse unauthorized() {
  return {401,
          "text/plain; charset=utf-8",
          "This service answers only the desktop window of the user who started it.\n"
          "Open the window with mcp-brenvar-desktop (it finds the address by itself), or use the "
          "address in the file backend-url of the folder mcp-brenvar in $XDG_RUNTIME_DIR.\n",
          {{"Cache-Control", "no-store"}}};
}

}  // namespace

std::string make_access_key() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("the system's random source failed; cannot create the access key");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char byte : bytes) {
    // High half first: the byte 0xa7 becomes "a7", so the key has two digits for each byte,
    // leading zeros kept.
    key += kHex[byte >> 4];
    key += kHex[byte & 15];
  }
  return key;
}

std::string access_path(std::string_view key) { return std::string(kPrefix) + std::string(key); }

bool same_key(std::string_view given, std::string_view key) {
  // The sizes must be compared first, because CRYPTO_memcmp reads key.size() bytes from both
  // sides. An empty key matches nothing, not even an empty `given`.
  return given.size() == key.size() && !key.empty() &&
         CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
}

Admission admit(HttpRequest& request, std::string_view key, unsigned short port) {
  const std::string path = request.path();
  if (path.rfind(kPrefix, 0) == 0) {
    auto end = path.find('/', kPrefix.size());
    std::string_view given = std::string_view(path).substr(
        kPrefix.size(), end == std::string::npos ? std::string::npos : end - kPrefix.size());
    // For the target "/k/abc/static/a.js?v=1" `given` is "abc", `rest` is "/static/a.js" and the
    // new target is "/static/a.js?v=1". A bare "/k/abc" leads to "/".
    std::string rest = end == std::string::npos ? "/" : path.substr(end);
    // The loading page probes the address it was given with "/health"
    // appended; that answer holds nothing, so a stale key still hears it.
    if (!same_key(given, key) && rest != "/health") return {unauthorized(), false};
    const bool shown = same_key(given, key);
    request.target = rest + request.target.substr(path.size());
    return {std::nullopt, rest != "/health", shown};
  }
  if (cookie_carries_key(request, key, port)) return {std::nullopt, false, true};
  if (path == "/health") return {};
  return {unauthorized(), false};
}

bool may_be_cached(const Admission& admission, std::string_view path) {
  return !admission.refusal && !admission.set_cookie && path.rfind("/static/", 0) == 0;
}

std::string access_cookie(std::string_view key, unsigned short port) {
  // With no Max-Age or Expires this is a session cookie. HttpOnly keeps it from page scripts, and
  // SameSite=Strict keeps it off requests that other sites start.
  return cookie_name(port) + "=" + std::string(key) + "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace brenvar::server
