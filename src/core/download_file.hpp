// The file a download is saved to: a safe name from the one the page
// suggests, never one that is taken. The file is created empty here, at once
// and exclusively, so another program cannot take the name between the
// choice and the write.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brenvar {

// One name in a folder: no path separators or control characters, no
// leading dots (a hidden file, "..") and at most 255 bytes of whole UTF-8
// characters, the extension kept. "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// `name`, else "stem (1).ext", "stem (2).ext" … : the first that `taken` says
// is free; nullopt when the first 9999 are all taken.
std::optional<std::string> free_download_name(std::string_view name,
                                              const std::function<bool(const std::string&)>& taken);

struct DownloadFileError {
  std::string folder;
  std::string reason;  // the system's words
};

// Creates the download folder when it is missing, then an empty file in it
// under the first free variant of the safe name; its path, or why not.
std::variant<std::string, DownloadFileError> create_download_file(const std::string& folder,
                                                                  std::string_view suggested);

}  // namespace brenvar
