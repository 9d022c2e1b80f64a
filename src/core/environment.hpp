// The backend address as the environment names it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brenvar {

inline constexpr std::string_view kDefaultBackendUrl = "http://127.0.0.1:8765";
inline constexpr const char* kBackendUrlVariable = "MCP_WEB_URL";

// Reads an environment variable; absent or not valid UTF-8 both give nullopt,
// an empty value stays an empty text.
using EnvReader = std::function<std::optional<std::string>()>;

std::optional<std::string> read_unicode_env(const char* name);
EnvReader backend_url_reader();  // reads MCP_WEB_URL at every call

bool is_valid_utf8(std::string_view text);

}  // namespace brenvar
