#include "storage/storage_paths.hpp"

#include <cstdlib>

namespace brenvar::server {
namespace fs = std::filesystem;
namespace {

constexpr const char* kAppFolder = "mcp-brenvar";
constexpr const char* kDatabaseName = "mcp-brenvar.sqlite3";

fs::path base_dir(const EnvLookup& env, const char* variable, const fs::path& home_relative) {
  if (auto value = env(variable); value && fs::path(*value).is_absolute()) return *value;
  auto home = env("HOME");
  return (home && !home->empty() ? fs::path(*home) : fs::temp_directory_path()) / home_relative;
}

}  // namespace

StoragePaths resolve_storage_paths(const std::optional<fs::path>& data_dir, const EnvLookup& env) {
  if (data_dir)
    return {*data_dir / kDatabaseName, *data_dir / "settings.json",
            *data_dir / "session-history.json"};
  const auto data = base_dir(env, "XDG_DATA_HOME", ".local/share") / kAppFolder;
  return {data / kDatabaseName,
          base_dir(env, "XDG_CONFIG_HOME", ".config") / kAppFolder / "settings.json",
          data / "session-history.json"};
}

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

}  // namespace brenvar::server
