/*
 * Works out where the database and the two JSON files lie. An explicit folder wins and holds all
 * three; otherwise base_dir finds the data and config folders through an EnvLookup, so a caller
 * can pass something other than the real environment.
 */
#include "storage/storage_paths.hpp"

#include <cstdlib>
#include <stdexcept>

namespace brenvar::server {
namespace fs = std::filesystem;
namespace {

constexpr const char* kAppFolder = "mcp-brenvar";
constexpr const char* kDatabaseName = "mcp-brenvar.sqlite3";

// Never a shared folder such as /tmp: the history is the user's alone.
fs::path base_dir(const EnvLookup& env, const char* variable, const fs::path& home_relative) {
  // An unset, empty or relative value falls through to HOME: with HOME=/home/u the data folder
  // becomes /home/u/.local/share/mcp-brenvar.
  if (auto value = env(variable); value && fs::path(*value).is_absolute()) return *value;
  auto home = env("HOME");
  if (!home || !fs::path(*home).is_absolute())
    throw std::runtime_error(std::string("neither HOME nor ") + variable +
                             " is set to an absolute folder, so there is no private place for the "
                             "settings and history; set HOME, or give the folder with --data-dir DIR");
  return fs::path(*home) / home_relative;
}

}  // namespace

StoragePaths resolve_storage_paths(const std::optional<fs::path>& data_dir, const EnvLookup& env) {
  if (data_dir)
    return {*data_dir / kDatabaseName, *data_dir / "settings.json",
            *data_dir / "session-history.json"};
  const auto data = base_dir(env, "XDG_DATA_HOME", ".local/share") / kAppFolder;
  // The last value, given only here, lets Storage narrow the folder to 0700.
  return {data / kDatabaseName,
          base_dir(env, "XDG_CONFIG_HOME", ".config") / kAppFolder / "settings.json",
          data / "session-history.json", true};
}

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    // Copied, because a later change of the environment may invalidate the pointer from getenv.
    return std::string(value);
  };
}

}  // namespace brenvar::server
