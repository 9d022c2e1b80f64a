/*
 * Answers a failed http or https load with the waiting page, judging by the scheme alone, whatever
 * the host.
 */
#include "core/load_failure.hpp"

#include "core/url.hpp"

namespace brenvar {

std::optional<std::string> page_after_failed_load(std::string_view failed_url, LoadEnd end) {
  if (end != LoadEnd::Failed) return std::nullopt;
  auto url = ParsedUrl::parse(failed_url);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  return std::string(kBackendUnreachablePageUrl);
}

}  // namespace brenvar
