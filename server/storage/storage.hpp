#pragma once

// The database that holds the settings record and the session history. Two
// servers (two agents) may share it: SQLite's write-ahead log lets one read
// while the other writes, every change is one transaction that waits for the
// other's lock, and nothing is kept in memory between requests, so each
// serves the other's latest writes.
//
// The first open creates the tables and imports the JSON files of older
// versions once; each is then renamed with the suffix ".imported" and kept
// as a backup. An open that fails is tried again at the next use, so a
// folder that becomes writable later is picked up without a restart.

#include <chrono>
#include <memory>

#include "storage/sqlite_db.hpp"
#include "storage/storage_paths.hpp"

namespace brenvar::server {

struct StorageOptions {
  // read_only: every write fails (tests use it for a database that refuses
  // writes; chmod does not stop root).
  SqliteConnection::Mode mode = SqliteConnection::Mode::read_write;
  std::chrono::milliseconds busy_timeout{5000};
};

class Storage {
 public:
  explicit Storage(StoragePaths paths, StorageOptions options = {});
  ~Storage();

  // The open connection. Throws StorageError when the database cannot be
  // opened.
  SqliteConnection& connection();
  // A connection to read from: the open one, or, when the database refuses
  // writes (a read-only file or folder), one opened for reading only, so the
  // settings and history are still shown while saves keep failing.
  SqliteConnection& reader();
  const StoragePaths& paths() const { return paths_; }
  // Closes the connection; the next use opens it with `options`.
  void reopen(StorageOptions options);

 private:
  void import_json_files(SqliteConnection& connection);

  StoragePaths paths_;
  StorageOptions options_;
  std::unique_ptr<SqliteConnection> connection_;
  std::unique_ptr<SqliteConnection> reader_;
};

}  // namespace brenvar::server
