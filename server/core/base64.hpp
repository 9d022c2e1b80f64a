#pragma once

#include <string>
#include <string_view>

namespace brenvar::server {

// Standard Base64 with padding, as image records and CSP hashes carry it.
std::string base64_encode(std::string_view bytes);

}  // namespace brenvar::server
