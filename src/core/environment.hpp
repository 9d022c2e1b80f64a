// The backend address as the environment, or a running backend, names it.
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
EnvReader web_url_variable_reader();  // reads MCP_WEB_URL at every call

// The address the window should use: MCP_WEB_URL whenever it is set (also
// when empty: the user's choice stands), except that it yields to the keyed
// address the backend of that origin left (the variable may lack the key, or
// hold the key of a run of that backend that has ended);
// without the variable, the address a running backend left for windows
// started on their own, when it is an absolute web address; else nullopt
// (the default address).
std::optional<std::string> choose_backend_url(
    const std::optional<std::string>& from_variable,
    const std::function<std::optional<std::string>()>& read_address_file);

// choose_backend_url on MCP_WEB_URL and the backend's address file, read
// again at every call: a backend that started later, or on another port, is
// still found.
EnvReader backend_url_reader();

bool is_valid_utf8(std::string_view text);

}  // namespace brenvar
