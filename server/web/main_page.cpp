/*
 * Fills the main page's template and builds the Content-Security-Policy that goes with it. Values
 * are escaped, then put in place of their placeholders, and only then are the inline scripts
 * collected and hashed. That order matters, because a browser runs an inline script only if its
 * hash over the final text is listed. A script with a `src` is covered by 'self' instead.
 */
#include "web/main_page.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/version.hpp"
#include "parsing/ascii.hpp"
#include "parsing/base64.hpp"

namespace brenvar::server {
namespace {

bool has_src_attribute(std::string_view open_tag) {
  std::string tag = ascii_lower(open_tag);
  for (auto at = tag.find("src"); at != std::string::npos; at = tag.find("src", at + 1)) {
    // White space must come before the name, so "data-src=" does not count, while "src = " does.
    bool starts_name = at > 0 && std::isspace(static_cast<unsigned char>(tag[at - 1]));
    auto after = tag.find_first_not_of(" \t\r\n", at + 3);
    if (starts_name && after != std::string::npos && tag[after] == '=') return true;
  }
  return false;
}

}  // namespace

std::string escape_for_page(std::string_view id) {
  std::string out;
  for (unsigned char c : id) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    }
  }
  return out;
}

std::string escape_json_for_page(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    switch (c) {
      // In JSON these characters occur only inside strings, where the escape means the same
      // character. So the data is unchanged, yet "</script>" in a summary cannot end the script
      // element.
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  // Tags are found in the lower-case copy but cut from `html`, so both must have the same length
  // for the positions to agree.
  const std::string folded = ascii_lower(html);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    auto tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    auto close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (!has_src_attribute(html.substr(at, tag_end - at)))
      scripts.emplace_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close + 1;
  }
  return scripts;
}

std::string sha256_base64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

namespace {

std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (auto at = text.find(placeholder); at != std::string_view::npos;
       at = text.find(placeholder, from)) {
    out.append(text.substr(from, at - from)).append(value);
    // The search goes on after the placeholder in the source text, so an inserted value is not
    // scanned in this pass.
    from = at + placeholder.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

RenderedPage render_main_page(std::string_view page_template, std::string_view session_id,
                              std::string_view host, std::string_view session_record) {
  RenderedPage page;
  // The record goes in last, so that nothing in a summary is taken for a
  // placeholder.
  page.html = replace_all(
      replace_all(replace_all(page_template, kSessionPlaceholder, escape_for_page(session_id)),
                  kVersionPlaceholder, kVersion),
      kSessionRecordPlaceholder, escape_json_for_page(session_record));

  std::string scripts = "script-src 'self'";
  // Hashes the finished page, not the template: a script that holds the session id or record has a
  // different hash for each value.
  for (const auto& body : inline_scripts(page.html))
    scripts += " 'sha256-" + sha256_base64(body) + "'";
  page.content_security_policy =
      "default-src 'self'; " + scripts +
      "; object-src 'none'; frame-src 'none'; frame-ancestors 'none'; connect-src 'self' ws://" +
      std::string(host) +
      "; img-src 'self' data: blob:; media-src 'self' data: blob:; style-src 'self' "
      "'unsafe-inline'; font-src 'self' data:; base-uri 'none'; form-action 'none'";
  return page;
}

}  // namespace brenvar::server
