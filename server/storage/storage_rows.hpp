#pragma once

// Rows of the storage tables, read and written inside the caller's
// transaction. Records are stored as compact JSON text.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "storage/sqlite_db.hpp"
#include "storage/stored_session.hpp"

namespace brenvar::server {

std::string compact_json(const nlohmann::json& value);

// The session_id of a record that can be stored: an object with a non-empty
// text id.
std::optional<std::string> session_id_of(const nlohmann::json& record);

std::optional<nlohmann::json> read_settings_row(SqliteConnection& connection);
void write_settings_row(SqliteConnection& connection, const nlohmann::json& record);

std::optional<StoredSession> read_session_row(SqliteConnection& connection,
                                              const std::string& session_id);
// Newest first, each record with its revision field; those whose retention
// reference time is at or before `expired_until` are left out.
nlohmann::json read_session_rows(SqliteConnection& connection, double expired_until);
// A new session goes on top of the list; a known one keeps its place.
void write_session_row(SqliteConnection& connection, const std::string& session_id,
                       const nlohmann::json& record, std::int64_t revision);
void delete_expired_session_rows(SqliteConnection& connection, double expired_until);
void delete_all_session_rows(SqliteConnection& connection);

// Texts of the meta table: the revision counter, lastCleanup, import marks.
std::optional<std::string> read_meta(SqliteConnection& connection, const std::string& key);
void write_meta(SqliteConnection& connection, const std::string& key, const std::string& value);

// The next value of the counter that stamps every session write; never
// reused, not even after a clear, so an old copy never matches a new row.
std::int64_t next_revision(SqliteConnection& connection);

}  // namespace brenvar::server
