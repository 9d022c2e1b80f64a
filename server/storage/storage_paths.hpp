#pragma once

// Where the settings record and the session history live: one database in
// the XDG data directory, or in one folder given on the command line. The
// JSON files that older versions kept are read from their old places once.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace brenvar::server {

struct StoragePaths {
  std::filesystem::path database_file;
  // Imported into the database once, then kept beside it as a backup.
  std::filesystem::path settings_file;
  std::filesystem::path history_file;
  // The database's folder is ours alone (the default one), so a start
  // narrows it to mode 0700; a folder given with --data-dir is the user's.
  bool folder_is_ours = false;
};

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// $XDG_DATA_HOME/mcp-brenvar/mcp-brenvar.sqlite3 (else ~/.local/share/...);
// the old files were $XDG_CONFIG_HOME/mcp-brenvar/settings.json (else
// ~/.config/...) and session-history.json beside the database. All three in
// `data_dir` when one is given. Relative XDG values are ignored, as the XDG
// rules ask. Without HOME and the XDG variable a path needs, throws
// std::runtime_error saying what to set.
StoragePaths resolve_storage_paths(const std::optional<std::filesystem::path>& data_dir,
                                   const EnvLookup& env);

EnvLookup process_environment();

}  // namespace brenvar::server
