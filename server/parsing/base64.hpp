#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenvar::server {

// Standard Base64 with padding, as image records and CSP hashes carry it.
std::string base64_encode(std::string_view bytes);

// The bytes of standard Base64 text, padded or not; nullopt when it holds
// anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace brenvar::server
