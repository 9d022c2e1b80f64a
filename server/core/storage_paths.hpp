#pragma once

// Where the settings record and the session history live: the XDG base
// directories, or one folder given on the command line.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace brenvar::server {

struct StoragePaths {
  std::filesystem::path settings_file;
  std::filesystem::path history_file;
};

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// $XDG_CONFIG_HOME/mcp-brenvar/settings.json (else ~/.config/...) and
// $XDG_DATA_HOME/mcp-brenvar/session-history.json (else ~/.local/share/...);
// both in `data_dir` when one is given. Relative XDG values are ignored, as
// the XDG rules ask.
StoragePaths resolve_storage_paths(const std::optional<std::filesystem::path>& data_dir,
                                   const EnvLookup& env);

EnvLookup process_environment();

}  // namespace brenvar::server
