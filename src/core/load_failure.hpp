// What the window shows when a page cannot be loaded. For the backend that
// is never the engine's error page: the loading page takes its place, says
// that the backend does not answer, and hands over as soon as it does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenvar {

// The loading page in the mode that waits for the backend.
inline constexpr std::string_view kBackendUnreachablePageUrl =
    "brenvar://localhost/index.html?backend=unreachable";

// How the engine says a main-frame load ended without a page.
enum class LoadEnd {
  Cancelled,        // another load replaced it, or it was stopped
  StoppedByPolicy,  // our own policy refused the response, or a download took it
  Failed,           // the server could not be reached, or the answer broke off
};

// The page to load instead of the engine's error page; nothing when the
// engine's own handling is right: a load that was replaced or refused on
// purpose, and a failure of the shell's own pages, which would only fail
// again in the page that replaced it.
std::optional<std::string> page_after_failed_load(std::string_view failed_url, LoadEnd end);

}  // namespace brenvar
