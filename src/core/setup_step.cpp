#include "core/setup_step.hpp"

#include "common/runtime_address.hpp"
#include "core/url.hpp"

namespace brenvar {

bool is_absolute_web_url(std::string_view value) {
  auto url = ParsedUrl::parse(value);
  return url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty();
}

SetupPlan plan_setup(const std::optional<std::string>& web_url) {
  SetupPlan plan;
  if (web_url) {
    // The line reaches logs (a backend's window writes into the backend's
    // standard error): the access key in the address stays out of it.
    plan.lines.push_back("檢測到 Web URL: " + runtime_address::hide_key(*web_url));
    if (is_absolute_web_url(*web_url)) plan.navigate_to = *web_url;
  }
  plan.lines.emplace_back(kSetupDoneLine);
  return plan;
}

}  // namespace brenvar
