/*
 * Both checks reduce to one comparison: the authority a header carries must equal, ignoring case,
 * a loopback name followed by the service's port. The Origin check first strips its scheme, then
 * uses the same comparison.
 */
#include "web/request_guard.hpp"

#include <array>
#include <string_view>

#include "parsing/http_message.hpp"

namespace brenvar::server {
namespace {

constexpr std::array<std::string_view, 3> kLoopbackNames = {"127.0.0.1", "localhost", "[::1]"};

bool names_this_service(std::string_view authority, unsigned short port) {
  const std::string suffix = ":" + std::to_string(port);
  for (auto name : kLoopbackNames) {
    if (iequals(authority, std::string(name) + suffix)) return true;
    // A client leaves the default port out of the Host header.
    if (port == 80 && iequals(authority, name)) return true;
  }
  return false;
}

}  // namespace

bool is_allowed_host(const std::vector<std::string>& host_values, unsigned short port) {
  // The count is tested first, so front() never runs on an empty list.
  return host_values.size() == 1 && names_this_service(host_values.front(), port);
}

bool is_allowed_origin(const std::vector<std::string>& origin_values, unsigned short port) {
  if (origin_values.empty()) return true;
  if (origin_values.size() != 1) return false;
  std::string_view origin = origin_values.front();
  constexpr std::string_view scheme = "http://";
  if (origin.size() <= scheme.size() || !iequals(origin.substr(0, scheme.size()), scheme))
    return false;
  return names_this_service(origin.substr(scheme.size()), port);
}

}  // namespace brenvar::server
