// Which pages may use the bridge, and where the main window may go.
#pragma once

#include <string>
#include <string_view>

namespace brenvar {

inline constexpr std::string_view kAppScheme = "brenvar";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kStartPageUrl = "brenvar://localhost/index.html";

// The permission table's three origins: the shell's own pages and plain http
// on the loopback names 127.0.0.1 and localhost, any port, any path.
bool origin_admitted(std::string_view url);

enum class NavigationKind { LinkClick, FormSubmission, NewWindow, Other };
enum class NavigationVerdict { Allow, OpenExternally, Block };

// Decides a navigation request of a page in the window. The backend address
// may be anywhere (MCP_WEB_URL is the user's choice), so its origin is
// admitted for navigation even when it has no bridge.
class NavigationPolicy {
 public:
  explicit NavigationPolicy(std::string backend_url) : backend_url_(std::move(backend_url)) {}

  // Asked before a request is made. Frames cannot be told apart at this
  // point, so a target the main window must not show may still be let
  // through here for an iframe; `main_frame_may_show` stops it for the
  // main frame once its response arrives.
  NavigationVerdict decide(NavigationKind kind, std::string_view target) const;

  // Asked when a response for the main frame arrives.
  bool main_frame_may_show(std::string_view url) const;

 private:
  bool is_backend(std::string_view url) const;
  std::string backend_url_;
};

}  // namespace brenvar
