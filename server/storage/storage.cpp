#include "storage/storage.hpp"

#include "storage/stale_temporaries.hpp"

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "storage/json_file.hpp"
#include "storage/storage_rows.hpp"

namespace brenvar::server {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

// Version 1: settings (one row), sessions (one row per session_id), meta.
constexpr int kSchemaVersion = 1;
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  record TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  session_id TEXT PRIMARY KEY,
  position INTEGER NOT NULL,
  revision INTEGER NOT NULL,
  reference_time REAL,
  record TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_by_position ON sessions (position);
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
PRAGMA user_version = 1;
)sql";

void keep_as_backup(const fs::path& file) {
  fs::path backup = file;
  backup += ".imported";
  std::error_code ec;
  fs::rename(file, backup, ec);
  if (ec)
    spdlog::warn("imported {} but could not rename it to {} ({}); it will not be imported again",
                 file.string(), backup.string(), ec.message());
  else
    spdlog::info("imported {} into the database; the file is kept as {}", file.string(),
                 backup.string());
}

void import_settings(SqliteConnection& connection, const json& document) {
  if (document.empty() || read_settings_row(connection)) return;
  write_settings_row(connection, document);
}

// The old list is newest first, and so is the first of two entries with one
// id; a session the database has already stays.
void import_history(SqliteConnection& connection, const json& document) {
  const json sessions = document.value("sessions", json::array());
  if (!sessions.is_array()) return;
  std::vector<std::pair<std::string, const json*>> taken;
  std::size_t skipped = 0;
  for (const auto& entry : sessions) {
    const auto id = session_id_of(entry);
    if (!id) {
      ++skipped;
      continue;
    }
    const bool seen =
        std::any_of(taken.begin(), taken.end(), [&](const auto& t) { return t.first == *id; });
    if (!seen && !read_session_row(connection, *id)) taken.emplace_back(*id, &entry);
  }
  const auto revision = next_revision(connection);
  for (auto it = taken.rbegin(); it != taken.rend(); ++it)
    write_session_row(connection, it->first, *it->second, revision);
  if (skipped)
    spdlog::warn("{} entries of the old history had no session id; not imported", skipped);
  const json cleanup = document.value("lastCleanup", json());
  if (cleanup.is_number_integer() && !read_meta(connection, "last_cleanup"))
    write_meta(connection, "last_cleanup", std::to_string(cleanup.get<std::int64_t>()));
}

// Takes from an existing path of ours every permission `mode` does not
// hold, and adds none: a database the user made read-only stays so. A link
// or someone else's file is left as it is.
void narrow(const fs::path& path, mode_t mode) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || info.st_uid != ::getuid()) return;
  const mode_t narrowed = info.st_mode & mode;
  if ((info.st_mode & 07777) != narrowed) ::chmod(path.c_str(), narrowed);
}

// The history is the user's alone: the folder 0700 (when it is ours), the
// database and its -wal and -shm 0600, whatever the umask and whatever an
// older version left. SQLite gives -wal and -shm the database's mode, so
// the database is made before SQLite opens it.
void make_private(const fs::path& file, bool folder_is_ours) {
  const fs::path folder = file.parent_path();
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw StorageError("cannot create the folder " + folder.string() + ": " + std::strerror(errno));
  if (folder_is_ours) narrow(folder, 0700);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm"}) narrow(fs::path(file.string() + suffix), 0600);
}

}  // namespace

Storage::Storage(StoragePaths paths, StorageOptions options)
    : paths_(std::move(paths)), options_(options) {}

Storage::~Storage() = default;

void Storage::reopen(StorageOptions options) {
  connection_.reset();
  reader_.reset();
  options_ = options;
}

SqliteConnection& Storage::connection() {
  if (connection_) return *connection_;
  const auto& file = paths_.database_file;
  const bool writable = options_.mode == SqliteConnection::Mode::read_write;
  if (writable) make_private(file, paths_.folder_is_ours);
  auto connection = std::make_unique<SqliteConnection>(file, options_.mode, options_.busy_timeout);
  if (writable) {
    connection->exec("PRAGMA journal_mode = WAL");
    // A save the page was told about is on the disk, as the JSON files were.
    connection->exec("PRAGMA synchronous = FULL");
    // Only a new database is written to here, so opening one that another
    // server is writing to waits for nothing.
    auto version = connection->prepare("PRAGMA user_version");
    if (version.step() && version.integer(0) < kSchemaVersion) {
      SqliteWriteTransaction transaction(*connection);
      connection->exec(kSchema);
      transaction.commit();
    }
    import_json_files(*connection);
  }
  connection_ = std::move(connection);
  return *connection_;
}

SqliteConnection& Storage::reader() {
  try {
    auto& connection = this->connection();
    reader_.reset();
    return connection;
  } catch (const StorageError&) {
    std::error_code ec;
    if (options_.mode != SqliteConnection::Mode::read_write || !fs::exists(paths_.database_file, ec))
      throw;
    // Tried afresh each time: the folder may have become writable again.
    reader_ = std::make_unique<SqliteConnection>(paths_.database_file, SqliteConnection::Mode::read_only,
                                                 options_.busy_timeout);
    return *reader_;
  }
}

// Each file is imported in the transaction that marks it imported, so a
// crash before the rename imports nothing twice, and a second server that
// starts at the same time finds the mark and leaves the file to the first.
void Storage::import_json_files(SqliteConnection& connection) {
  struct Source {
    const fs::path& file;
    const char* mark;
  };
  for (const Source source : {Source{paths_.settings_file, "imported_settings_file"},
                              Source{paths_.history_file, "imported_history_file"}}) {
    // Saves of older versions wrote NAME.tmp-PID; one killed half-way left it.
    remove_stale_temporaries(source.file.parent_path());
    std::error_code ec;
    if (!fs::exists(source.file, ec)) continue;
    SqliteWriteTransaction transaction(connection);
    // A file that shows up again after its import is not ours to take or to
    // rename over the backup.
    if (read_meta(connection, source.mark)) continue;
    // A file that is not a JSON object is moved aside by the loader.
    const json document = JsonFile(source.file).load(json::object());
    if (&source.file == &paths_.settings_file)
      import_settings(connection, document);
    else
      import_history(connection, document);
    write_meta(connection, source.mark, source.file.string());
    transaction.commit();
    if (fs::exists(source.file, ec)) keep_as_backup(source.file);
  }
}

}  // namespace brenvar::server
