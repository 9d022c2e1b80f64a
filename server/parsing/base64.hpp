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

// Whether `text`, which decodes to `bytes`, is exactly what base64_encode
// makes of them (padded, no stray bits): then it may be passed on as it is.
bool is_canonical_base64(std::string_view text, std::string_view bytes);

}  // namespace brenvar::server
