#include "core/origin_policy.hpp"

#include <array>

#include "core/link_rule.hpp"
#include "core/url.hpp"

namespace brenvar {

namespace {

bool is_app_page(const ParsedUrl& url) { return url.scheme == kAppScheme && url.host == kAppHost; }

// Schemes a frame inside an admitted page may load; everything else (file:,
// smb:, javascript: and whatever the system knows) never loads in the window.
bool loadable_in_a_frame(const ParsedUrl& url) {
  static constexpr std::array<std::string_view, 5> kSchemes = {"http", "https", "about", "blob",
                                                               "data"};
  for (auto scheme : kSchemes) {
    if (url.scheme == scheme) return true;
  }
  return is_app_page(url);
}

}  // namespace

bool origin_admitted(std::string_view text) {
  auto url = ParsedUrl::parse(text);
  if (!url) return false;
  if (is_app_page(*url)) return true;
  return url->scheme == "http" && (url->host == "127.0.0.1" || url->host == "localhost");
}

bool NavigationPolicy::is_backend(std::string_view text) const {
  auto url = ParsedUrl::parse(text);
  auto backend = ParsedUrl::parse(backend_url_);
  return url && backend && (url->scheme == "http" || url->scheme == "https") &&
         same_origin(*url, *backend);
}

bool NavigationPolicy::main_frame_may_show(std::string_view url) const {
  return origin_admitted(url) || is_backend(url) || url == "about:blank";
}

NavigationVerdict NavigationPolicy::decide(NavigationKind kind, std::string_view target) const {
  if (kind == NavigationKind::NewWindow) {
    // The shell never opens a second window: the target goes out or nowhere.
    return link_may_open(target) ? NavigationVerdict::OpenExternally : NavigationVerdict::Block;
  }
  if (main_frame_may_show(target)) return NavigationVerdict::Allow;
  if (kind == NavigationKind::LinkClick) {
    return link_may_open(target) ? NavigationVerdict::OpenExternally : NavigationVerdict::Block;
  }
  // A form sent elsewhere would leave the page the user is typing in.
  if (kind == NavigationKind::FormSubmission) return NavigationVerdict::Block;
  auto url = ParsedUrl::parse(target);
  return url && loadable_in_a_frame(*url) ? NavigationVerdict::Allow : NavigationVerdict::Block;
}

}  // namespace brenvar
