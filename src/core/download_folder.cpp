/*
 * Works out the user's download folder from three places, in this order: an absolute
 * XDG_DOWNLOAD_DIR, the entry in user-dirs.dirs, then Downloads under the home folder.
 * user_download_folder() gathers the sources and download_folder() chooses among them without
 * looking at the disk, so the folder it names may not exist yet.
 */
#include "core/download_folder.hpp"

#include <glib.h>

#include <fstream>
#include <sstream>

#include "core/environment.hpp"

namespace brenvar {

namespace {

// "/home/a//" becomes "/home/a", while "/" alone stays as it is.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool absolute(const std::optional<std::string>& path) { return path && path->starts_with('/'); }

// The value between the quotes, backslash escapes undone; nullopt when the
// quotes are not closed.
std::optional<std::string> unquote(std::string_view text) {
  if (!text.starts_with('"')) return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') return value;
    // The backslash is dropped and the character after it taken as it stands, so an escaped quote
    // does not end the value.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    value.push_back(text[i]);
  }
  return std::nullopt;
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<std::string> user_dirs_entry(std::string_view text, std::string_view key,
                                           std::string_view home) {
  std::optional<std::string> found;
  std::size_t start = 0;
  // The text is read to its end, so the last usable line for the key wins; a malformed one after
  // it changes nothing.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_start(text.substr(start, end - start));
    start = end + 1;
    if (!line.starts_with(key)) continue;
    line = trim_start(line.substr(key.size()));
    // Without this test, a longer key that begins with the same letters would match too.
    if (!line.starts_with('=')) continue;
    auto value = unquote(trim_start(line.substr(1)));
    if (!value) continue;
    // $HOME counts just as a whole path part: with the home "/home/a", "$HOME/Files/" ends up as
    // "/home/a/Files", while "$HOMEwork" is passed over.
    if (value->starts_with("$HOME") && (value->size() == 5 || (*value)[5] == '/')) {
      found = std::string(home) + value->substr(5);
    } else if (value->starts_with('/')) {
      found = std::move(*value);
    }
  }
  if (found) found = without_trailing_slashes(std::move(*found));
  return found;
}

std::string download_folder(const DownloadFolderSources& sources) {
  if (absolute(sources.variable)) return without_trailing_slashes(*sources.variable);
  if (sources.user_dirs) {
    if (auto entry = user_dirs_entry(*sources.user_dirs, "XDG_DOWNLOAD_DIR", sources.home)) return *entry;
  }
  return without_trailing_slashes(sources.home) + "/Downloads";
}

std::string user_download_folder() {
  // GLib reads HOME first, then the password database.
  DownloadFolderSources sources{read_unicode_env("XDG_DOWNLOAD_DIR"), std::nullopt, g_get_home_dir()};
  auto config = read_unicode_env("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored. If the file cannot be opened, user_dirs stays empty and
  // the choice moves on to the home folder.
  const std::string config_home = absolute(config) ? *config : sources.home + "/.config";
  sources.user_dirs = read_text(config_home + "/user-dirs.dirs");
  return download_folder(sources);
}

}  // namespace brenvar
