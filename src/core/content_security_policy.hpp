// The content-security policy of the shell's own pages. The base policy is
// fixed; each HTML response extends it with the SHA-256 hashes of its inline
// scripts (and of the scripts the shell injects) and with a fresh nonce for
// its style element, which carries the placeholder below in its nonce
// attribute.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenvar {

inline constexpr std::string_view kBasePolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "connect-src 'self' ws: wss: http: https:; font-src 'self' data:;";
inline constexpr std::string_view kStyleNoncePlaceholder = "__BRENVAR_STYLE_NONCE__";

// The text of each <script> element without a src attribute, line breaks
// normalised the way the HTML parser does before a browser hashes it.
std::vector<std::string> inline_scripts(std::string_view html);

// "'sha256-<base64>'" of the text.
std::string script_hash_source(std::string_view script);

// The base policy with hash sources added to script-src and a nonce source to
// style-src.
std::string extend_policy(std::string_view base, std::span<const std::string> hash_sources,
                          std::string_view style_nonce);

// 128 random bits, base64.
std::string fresh_nonce();

struct SecuredPage {
  std::string html;
  std::string policy;
};

// One embedded HTML document ready to be served many times: hashes are worked
// out once, each response gets its own nonce.
class PagePolicy {
 public:
  PagePolicy(std::string_view html, std::span<const std::string> injected_scripts);
  SecuredPage render(std::string_view html, std::string_view nonce) const;

 private:
  std::vector<std::string> hash_sources_;
};

}  // namespace brenvar
