// Which folder a download the page starts is saved in: the user's download
// folder as the desktop names it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenvar {

struct DownloadFolderSources {
  std::optional<std::string> variable;   // XDG_DOWNLOAD_DIR from the environment
  std::optional<std::string> user_dirs;  // the text of $XDG_CONFIG_HOME/user-dirs.dirs
  std::string home;
};

// The value `user-dirs.dirs` gives `key` ("$HOME/…" or an absolute path, in
// double quotes; the last valid line wins), with $HOME expanded; nullopt
// when no line names it in a form the desktop reads.
std::optional<std::string> user_dirs_entry(std::string_view text, std::string_view key,
                                           std::string_view home);

// XDG_DOWNLOAD_DIR when it is an absolute path, else the entry of
// user-dirs.dirs, else ~/Downloads. Trailing slashes are dropped.
std::string download_folder(const DownloadFolderSources& sources);

// download_folder of the environment and the user's configuration, read at
// every call.
std::string user_download_folder();

}  // namespace brenvar
