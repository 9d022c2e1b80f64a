#pragma once

// The few calls of SQLite's C API that storage needs, each resource owned by
// one object: a connection, a prepared statement, a write transaction. Every
// failure throws StorageError with SQLite's own reason.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace brenvar::server {

class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SqliteStatement;

class SqliteConnection {
 public:
  enum class Mode { read_write, read_only };

  // Creates the file in read-write mode. Waits up to `busy_timeout` for a
  // lock that another process holds before a statement fails.
  SqliteConnection(const std::filesystem::path& file, Mode mode,
                   std::chrono::milliseconds busy_timeout);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Runs statements that return no rows.
  void exec(const std::string& sql);
  SqliteStatement prepare(std::string_view sql);

  sqlite3* handle() const { return db_; }
  [[noreturn]] void fail(const std::string& what) const;

 private:
  sqlite3* db_ = nullptr;
};

class SqliteStatement {
 public:
  SqliteStatement(SqliteConnection& connection, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  SqliteStatement& operator=(SqliteStatement&&) = delete;

  // Parameters are numbered from 1, as in SQL.
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bind(int index, std::int64_t number);
  SqliteStatement& bind(int index, std::optional<double> number);

  // True while there is a row to read.
  bool step();
  // Columns are numbered from 0.
  std::string text(int column) const;
  std::int64_t integer(int column) const;
  bool is_null(int column) const;

 private:
  SqliteConnection* connection_;
  sqlite3_stmt* statement_ = nullptr;
};

// BEGIN IMMEDIATE: the write lock is taken at the start, so a transaction
// that reads before it writes never meets a newer commit of another process
// half-way (which SQLite would refuse without waiting). Rolled back unless
// committed.
class SqliteWriteTransaction {
 public:
  explicit SqliteWriteTransaction(SqliteConnection& connection);
  ~SqliteWriteTransaction();
  SqliteWriteTransaction(const SqliteWriteTransaction&) = delete;
  SqliteWriteTransaction& operator=(const SqliteWriteTransaction&) = delete;
  void commit();

 private:
  SqliteConnection& connection_;
  bool open_ = true;
};

}  // namespace brenvar::server
