#pragma once

// Who may talk to the service. It listens on the loopback only, but any web
// page in the user's browser can still reach it: the Host check defeats DNS
// rebinding, the Origin check stops foreign pages from running commands or
// writing files through us.

#include <string>
#include <vector>

namespace brenvar::server {

// Exactly one Host header, naming this service: 127.0.0.1, localhost or
// [::1] with our port.
bool is_allowed_host(const std::vector<std::string>& host_values, unsigned short port);

// No Origin header at all, or exactly one naming this service.
bool is_allowed_origin(const std::vector<std::string>& origin_values, unsigned short port);

}  // namespace brenvar::server
