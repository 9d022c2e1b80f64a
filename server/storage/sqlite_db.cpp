/*
 * Turns SQLite's C calls and result codes into objects that release what they hold and into
 * StorageError. A SqliteConnection prepares SqliteStatements, which are bound, stepped and then
 * read column by column; each keeps a pointer to its connection, so the connection must outlive
 * it. A SqliteWriteTransaction brackets the work on a connection between BEGIN and COMMIT or
 * ROLLBACK.
 */
#include "storage/sqlite_db.hpp"

#include <sqlite3.h>

#include <utility>

namespace brenvar::server {

SqliteConnection::SqliteConnection(const std::filesystem::path& file, Mode mode,
                                   std::chrono::milliseconds busy_timeout) {
  const int flags =
      mode == Mode::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // The connection is used from one thread at a time; SQLite's own locking
  // is only needed between processes.
  if (sqlite3_open_v2(file.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // SQLite usually leaves a handle even when opening fails; it holds the reason and must still
    // be closed, so the text is copied first.
    std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw StorageError("cannot open the database: " + reason);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(busy_timeout.count()));
  // The whole history is read several times a session; a page cache the
  // size of the kept history would make the server grow with it, while the
  // system's file cache serves those reads as fast.
  exec("PRAGMA cache_size = -256");
}

// sqlite3_close refuses while a prepared statement is not finalized, so statements must be
// destroyed before their connection.
SqliteConnection::~SqliteConnection() { sqlite3_close(db_); }

void SqliteConnection::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string reason = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw StorageError(reason);
  }
}

SqliteStatement SqliteConnection::prepare(std::string_view sql) { return {*this, sql}; }

// Call it straight after the failing call, since sqlite3_errmsg tells of the latest one on this
// connection.
void SqliteConnection::fail(const std::string& what) const {
  throw StorageError(what + ": " + sqlite3_errmsg(db_));
}

SqliteStatement::SqliteStatement(SqliteConnection& connection, std::string_view sql)
    : connection_(&connection) {
  if (sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &statement_,
                         nullptr) != SQLITE_OK)
    connection.fail("cannot prepare a statement");
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

// Leaves null behind, which sqlite3_finalize ignores, so the statement is finalized once.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : connection_(other.connection_), statement_(std::exchange(other.statement_, nullptr)) {}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before step.
  if (sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK)
    connection_->fail("cannot bind a value");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t number) {
  if (sqlite3_bind_int64(statement_, index, number) != SQLITE_OK)
    connection_->fail("cannot bind a value");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::optional<double> number) {
  int result = number ? sqlite3_bind_double(statement_, index, *number)
                      : sqlite3_bind_null(statement_, index);
  if (result != SQLITE_OK) connection_->fail("cannot bind a value");
  return *this;
}

bool SqliteStatement::step() {
  switch (sqlite3_step(statement_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      // A lock still held after the busy timeout ends here too; fail does not return, so no value
      // is needed.
      connection_->fail("the database refused the change");
  }
}

std::string SqliteStatement::text(int column) const {
  // Asked for before the byte count, which then is the UTF-8 length. A NULL column reads as an
  // empty string; is_null tells the two apart.
  const auto* bytes = sqlite3_column_text(statement_, column);
  return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
               : std::string();
}

std::int64_t SqliteStatement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

bool SqliteStatement::is_null(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

SqliteWriteTransaction::SqliteWriteTransaction(SqliteConnection& connection)
    : connection_(connection) {
  connection_.exec("BEGIN IMMEDIATE");
}

SqliteWriteTransaction::~SqliteWriteTransaction() {
  if (!open_) return;
  try {
    connection_.exec("ROLLBACK");
  } catch (const StorageError&) {
    // SQLite already rolled back after the error that brought us here.
  }
}

void SqliteWriteTransaction::commit() {
  // open_ is cleared only once COMMIT has succeeded; if it throws, the destructor still tries to
  // roll back.
  connection_.exec("COMMIT");
  open_ = false;
}

}  // namespace brenvar::server
