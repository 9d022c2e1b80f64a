#pragma once

// The file through which a running backend tells windows started on their
// own where it listens, secret included. It lives in a folder only the user
// can enter: the secret in it is what keeps other accounts out.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace brenvar::runtime_address {

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// $XDG_RUNTIME_DIR/mcp-brenvar; without an absolute XDG_RUNTIME_DIR,
// ${XDG_STATE_HOME:-$HOME/.local/state}/mcp-brenvar/run.
std::filesystem::path folder(const EnvLookup& env);
std::filesystem::path address_file(const EnvLookup& env);

// Why `path` is no private folder of `owner` (a real directory owned by it
// that no one else may enter), or nullopt when it is one.
std::optional<std::string> folder_problem(const std::filesystem::path& path, uid_t owner);

// Creates the folder (mode 0700) when missing and writes `text` to `file`
// with mode 0600 through a rename, so a reader never sees half of it.
// Throws std::runtime_error saying what to fix when the folder is not private.
void write(const std::filesystem::path& file, const std::string& text);

// The file's text without its line break; nullopt when it is missing, or
// when the file or its folder is not private to this user: an address
// someone else could have written is not followed.
std::optional<std::string> read(const std::filesystem::path& file);

// Removes the file when it still holds `text`: a later backend may have
// replaced it with its own address.
void remove_if_holds(const std::filesystem::path& file, const std::string& text);

// `url` with the secret of its "/k/<key>" path segment hidden, for the
// lines a program prints or logs.
std::string hide_key(std::string_view url);

}  // namespace brenvar::runtime_address
