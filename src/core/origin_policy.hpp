// Which pages may use the bridge, and where the main window may go.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvar {

inline constexpr std::string_view kAppScheme = "brenvar";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kStartPageUrl = "brenvar://localhost/index.html";

// The shell's own pages and the backend's exact origin (scheme, host and
// port; the path is not compared), when the backend is plain http on a
// loopback name. Other services on the machine are not the backend, whatever
// port they listen on, and a backend elsewhere on the network gets no bridge.
bool origin_admitted(std::string_view url, std::string_view backend_url);

// Where the engine injects the page side of the bridge. Its patterns cannot
// name a port, so pages of other ports on the backend's host get the script
// too; the native side refuses them at every call.
std::vector<std::string> bridge_script_patterns(std::string_view backend_url);

// The address the window ends up at: the configured one, as a browser reads
// it, when it is an absolute web URL; the default otherwise.
std::string window_backend_url(const std::optional<std::string>& configured);

// The address the window belongs to now. A window started on its own learns
// it from the address file, which a server starting later, or on another
// port, rewrites: it is asked again at every decision, never kept.
using BackendAddress = std::function<std::string()>;

// window_backend_url of what `read_configured` gives at each call.
BackendAddress window_backend_address(std::function<std::optional<std::string>()> read_configured);

enum class NavigationKind { LinkClick, FormSubmission, NewWindow, Other };
enum class NavigationVerdict { Allow, OpenExternally, Block, Download };

// Decides a navigation request of a page in the window. The backend address
// may be anywhere (MCP_WEB_URL is the user's choice), so its origin is
// admitted for navigation even when it has no bridge.
class NavigationPolicy {
 public:
  explicit NavigationPolicy(BackendAddress backend) : backend_(std::move(backend)) {}

  // Asked before a request is made. Frames cannot be told apart at this
  // point, so a target the main window must not show may still be let
  // through here for an iframe; `main_frame_may_show` stops it for the
  // main frame once its response arrives.
  NavigationVerdict decide(NavigationKind kind, std::string_view target) const;

  // Asked when a response for the main frame arrives.
  bool main_frame_may_show(std::string_view url) const;

 private:
  BackendAddress backend_;
};

}  // namespace brenvar
