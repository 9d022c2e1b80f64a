#include "core/origin_policy.hpp"

#include <array>

#include "core/environment.hpp"
#include "core/link_rule.hpp"
#include "core/setup_step.hpp"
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

// The backend when it may have the bridge: plain http on a loopback name.
std::optional<ParsedUrl> local_backend(std::string_view backend_url) {
  auto backend = ParsedUrl::parse(backend_url);
  if (!backend || backend->scheme != "http") return std::nullopt;
  if (backend->host != "127.0.0.1" && backend->host != "localhost") return std::nullopt;
  return backend;
}

}  // namespace

bool origin_admitted(std::string_view text, std::string_view backend_url) {
  auto url = ParsedUrl::parse(text);
  if (!url) return false;
  if (is_app_page(*url)) return true;
  // The two loopback names are not made one: "localhost" may resolve to ::1,
  // where another program can listen on the same port number.
  auto backend = local_backend(backend_url);
  return backend && same_origin(*url, *backend);
}

std::vector<std::string> bridge_script_patterns(std::string_view backend_url) {
  std::vector<std::string> patterns{std::string(kAppScheme) + "://" + std::string(kAppHost) + "/*"};
  if (auto backend = local_backend(backend_url)) patterns.push_back("http://" + backend->host + "/*");
  return patterns;
}

std::string window_backend_url(const std::optional<std::string>& configured) {
  if (!configured) return std::string(kDefaultBackendUrl);
  // The loading page hands the address to the engine's URL parser, which
  // drops spaces and control characters at both ends: the window ends up there.
  std::string_view text = *configured;
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return is_absolute_web_url(text) ? std::string(text) : std::string(kDefaultBackendUrl);
}

BackendAddress window_backend_address(std::function<std::optional<std::string>()> read_configured) {
  return [read = std::move(read_configured)] { return window_backend_url(read()); };
}

namespace {

// The backend's main page: its configured path, "/" or "/index.html", also
// under the key prefix "/k/<key>". Its files and API answers are not pages.
bool is_main_page_path(std::string_view path, std::string_view backend_path) {
  constexpr std::string_view kKeyPrefix = "/k/";
  if (path.substr(0, kKeyPrefix.size()) == kKeyPrefix) {
    const auto end = path.find('/', kKeyPrefix.size());
    path = end == std::string_view::npos ? std::string_view("/") : path.substr(end);
  }
  return path.empty() || path == "/" || path == "/index.html" || path == backend_path;
}

std::optional<ParsedUrl> backend_web_url(std::string_view backend_url) {
  auto backend = ParsedUrl::parse(backend_url);
  if (!backend || (backend->scheme != "http" && backend->scheme != "https")) return std::nullopt;
  return backend;
}

}  // namespace

bool NavigationPolicy::main_frame_may_show(std::string_view text) const {
  if (text == "about:blank") return true;
  auto url = ParsedUrl::parse(text);
  if (!url) return false;
  if (is_app_page(*url)) return true;
  auto backend = backend_web_url(backend_());
  return backend && same_origin(*url, *backend) && is_main_page_path(url->path, backend->path);
}

NavigationVerdict NavigationPolicy::decide(NavigationKind kind, std::string_view target) const {
  if (kind == NavigationKind::NewWindow) {
    // The shell never opens a second window: the target goes out or nowhere.
    return link_may_open(target) ? NavigationVerdict::OpenExternally : NavigationVerdict::Block;
  }
  if (kind == NavigationKind::LinkClick) {
    auto url = ParsedUrl::parse(target);
    auto backend = backend_web_url(backend_());
    // A link to data the page made itself (an export) saves it as a file.
    if (target.starts_with("blob:")) {
      auto inner = ParsedUrl::parse(target.substr(5));
      if (inner && (is_app_page(*inner) || (backend && same_origin(*inner, *backend))))
        return NavigationVerdict::Download;
    }
    // No link moves the window, not even one to the backend's own pages
    // ("/static/…", "?x=1", "#part"): the typed answer would be lost. Those
    // go nowhere, since a browser holds no key for them.
    if (url && is_app_page(*url)) return NavigationVerdict::Allow;  // the shell's own pages
    if (!url || (backend && same_origin(*url, *backend))) return NavigationVerdict::Block;
    return link_may_open(target) ? NavigationVerdict::OpenExternally : NavigationVerdict::Block;
  }
  if (main_frame_may_show(target)) return NavigationVerdict::Allow;
  // A form sent elsewhere would leave the page the user is typing in.
  if (kind == NavigationKind::FormSubmission) return NavigationVerdict::Block;
  auto url = ParsedUrl::parse(target);
  return url && loadable_in_a_frame(*url) ? NavigationVerdict::Allow : NavigationVerdict::Block;
}

}  // namespace brenvar
