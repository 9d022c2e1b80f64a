/*
 * Ties a page's policy to its scripts and its style element. The PagePolicy constructor pulls out
 * the inline scripts and hashes them once; render() then writes one nonce into both the HTML and
 * the policy, so the two must be sent together. render() must be given a document with the same
 * inline scripts the constructor saw, or the browser will not match their hashes.
 */
#include "core/content_security_policy.hpp"

#include <glib.h>

#include <array>
#include <memory>
#include <random>

namespace brenvar {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

std::string base64(const unsigned char* data, std::size_t size) {
  std::unique_ptr<gchar, decltype(&g_free)> text(g_base64_encode(data, size), &g_free);
  return text.get();
}

// True when the tag's attribute text names a src attribute.
bool has_src_attribute(std::string_view attributes) {
  const std::string lower = lower_ascii(attributes);
  for (std::size_t at = lower.find("src"); at != std::string::npos; at = lower.find("src", at + 1)) {
    // The name has to stand alone: in data-src the character before it is a hyphen, and in srcset
    // the one after it is an s, so neither counts.
    const bool starts_name = at == 0 || g_ascii_isspace(lower[at - 1]);
    std::size_t after = at + 3;
    while (after < lower.size() && g_ascii_isspace(lower[after])) ++after;
    const bool ends_name = after >= lower.size() || lower[after] == '=' || lower[after] == '/';
    if (starts_name && ends_name) return true;
  }
  return false;
}

// A CR LF pair and a lone CR each become one LF, so a pair is not turned into two line breaks.
std::string normalise_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  // Folding ASCII letters keeps the length, so positions found in this copy also hold in html,
  // from which the scripts are cut with their case intact.
  const std::string lower = lower_ascii(html);
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while ((at = lower.find("<script", at)) != std::string::npos) {
    const std::size_t name_end = at + 7;
    if (name_end < lower.size() && !g_ascii_isspace(lower[name_end]) && lower[name_end] != '>') {
      at = name_end;  // <scripts> or the like
      continue;
    }
    const std::size_t open_end = lower.find('>', name_end);
    if (open_end == std::string::npos) break;
    const std::size_t close = lower.find("</script", open_end + 1);
    if (close == std::string::npos) break;
    if (!has_src_attribute(html.substr(name_end, open_end - name_end))) {
      scripts.push_back(normalise_line_breaks(html.substr(open_end + 1, close - open_end - 1)));
    }
    at = close + 8;
  }
  return scripts;
}

std::string script_hash_source(std::string_view script) {
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(
      g_checksum_new(G_CHECKSUM_SHA256), &g_checksum_free);
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  // The length goes in as the room in digest and comes out as the bytes written: 32 for SHA-256,
  // which Base64 turns into 44 characters.
  g_checksum_get_digest(checksum.get(), digest.data(), &length);
  return "'sha256-" + base64(digest.data(), length) + "'";
}

std::string extend_policy(std::string_view base, std::span<const std::string> hash_sources,
                          std::string_view style_nonce) {
  std::string out;
  std::size_t start = 0;
  while (start < base.size()) {
    std::size_t end = base.find(';', start);
    if (end == std::string_view::npos) end = base.size();
    std::string directive(base.substr(start, end - start));
    const std::size_t name_at = directive.find_first_not_of(' ');
    const std::string_view name =
        name_at == std::string::npos ? std::string_view{} : std::string_view(directive).substr(name_at);
    // The space after the name keeps longer ones such as script-src-elem out. Once a hash or nonce
    // is listed, browsers that support them ignore 'unsafe-inline' in that directive, so an inline
    // script without a listed hash is blocked.
    if (name.starts_with("script-src ")) {
      for (const auto& source : hash_sources) directive += " " + source;
    } else if (name.starts_with("style-src ")) {
      directive += " 'nonce-" + std::string(style_nonce) + "'";
    }
    out += directive;
    if (end < base.size()) out += ';';
    start = end + 1;
  }
  return out;
}

std::string fresh_nonce() {
  std::random_device source;  // the kernel's random source on Linux
  std::array<unsigned char, 16> bytes{};
  // Four 32-bit words fill the 16 bytes, low byte first; Base64 makes 24 characters of them.
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const auto word = source();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
  }
  return base64(bytes.data(), bytes.size());
}

PagePolicy::PagePolicy(std::string_view html, std::span<const std::string> injected_scripts) {
  for (const auto& script : inline_scripts(html)) hash_sources_.push_back(script_hash_source(script));
  for (const auto& script : injected_scripts) hash_sources_.push_back(script_hash_source(script));
}

SecuredPage PagePolicy::render(std::string_view html, std::string_view nonce) const {
  SecuredPage page{std::string(html), extend_policy(kBasePolicy, hash_sources_, nonce)};
  const std::size_t width = kStyleNoncePlaceholder.size();
  // The search goes on behind the inserted nonce, so replaced text is not scanned again. The
  // scripts were hashed before this step, so an inline script must not contain the placeholder.
  for (std::size_t at = page.html.find(kStyleNoncePlaceholder); at != std::string::npos;
       at = page.html.find(kStyleNoncePlaceholder, at + nonce.size())) {
    page.html.replace(at, width, nonce);
  }
  return page;
}

}  // namespace brenvar
