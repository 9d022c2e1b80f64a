/*
 * Turns rows of the settings, sessions and meta tables into JSON or text and back, through
 * prepared statements on a connection the caller owns. Nothing here begins a transaction, so a
 * caller that takes a number from next_revision() and stamps a row with it needs one around both
 * calls. Records are dumped on write and parsed again on read. A session's revision lives in its
 * own column: the write strips it from the record, and the list read puts it back.
 */
#include "storage/storage_rows.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>

#include "parsing/bounded_json.hpp"

namespace brenvar::server {
using nlohmann::json;
namespace {

// A record that cannot be read counts as absent, so one damaged row costs the list only itself.
// The log gives the parser's message, or says that valid JSON such as an array is not an object.
std::optional<json> parse_stored(const std::string& text, const char* what) {
  std::string error;
  auto value = parse_json(text, &error);
  if (!value || !value->is_object()) {
    spdlog::error("a stored {} cannot be read ({}); it is left out", what,
                  value ? "not a JSON object" : error);
    return std::nullopt;
  }
  return value;
}

}  // namespace

// Bytes that are not valid UTF-8 become the replacement character; with the library's default
// handler dump() would throw and the write would fail.
std::string compact_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> session_id_of(const json& record) {
  if (!record.is_object()) return std::nullopt;
  // A missing field yields null, which the next test rejects. value() throws on anything but an
  // object, hence the check above.
  const json id = record.value("session_id", json());
  if (!id.is_string() || id.get<std::string>().empty()) return std::nullopt;
  return id.get<std::string>();
}

std::optional<json> read_settings_row(SqliteConnection& connection) {
  auto select = connection.prepare("SELECT record FROM settings WHERE id = 1");
  // No row and an unreadable record both give nothing, so the caller cannot tell them apart.
  if (!select.step()) return std::nullopt;
  return parse_stored(select.text(0), "settings record");
}

void write_settings_row(SqliteConnection& connection, const json& record) {
  connection
      .prepare(
          "INSERT INTO settings (id, record) VALUES (1, ?1) "
          "ON CONFLICT (id) DO UPDATE SET record = excluded.record")
      .bind(1, compact_json(record))
      .step();
}

std::optional<StoredSession> read_session_row(SqliteConnection& connection,
                                              const std::string& session_id) {
  auto select = connection.prepare("SELECT record, revision FROM sessions WHERE session_id = ?1");
  select.bind(1, session_id);
  if (!select.step()) return std::nullopt;
  auto record = parse_stored(select.text(0), "session");
  if (!record) return std::nullopt;
  return StoredSession{std::move(*record), select.integer(1)};
}

json read_session_rows(SqliteConnection& connection, double expired_until) {
  // A comparison with NULL is not true in SQL, so rows without a reference time need their own
  // test to stay in. With expired_until 1000, a row at 1000 is left out, while one at 1001 or NULL
  // is returned.
  auto select = connection.prepare(
      "SELECT record, revision FROM sessions "
      "WHERE reference_time IS NULL OR reference_time > ?1 ORDER BY position DESC");
  select.bind(1, std::optional<double>(expired_until));
  json sessions = json::array();
  while (select.step()) {
    auto record = parse_stored(select.text(0), "session");
    if (!record) continue;
    (*record)[kRevisionField] = select.integer(1);
    sessions.push_back(std::move(*record));
  }
  return sessions;
}

// The position is worked out for an insert only: an empty table gives 1, and a highest position of
// 3 gives 4. The conflict branch leaves the column alone, which is how a saved-again session keeps
// its place.
void write_session_row(SqliteConnection& connection, const std::string& session_id,
                       const json& record, std::int64_t revision) {
  json stored = record;
  stored.erase(kRevisionField);
  connection
      .prepare(
          "INSERT INTO sessions (session_id, position, revision, reference_time, record) "
          "VALUES (?1, (SELECT COALESCE(MAX(position), 0) + 1 FROM sessions), ?2, ?3, ?4) "
          "ON CONFLICT (session_id) DO UPDATE SET revision = excluded.revision, "
          "reference_time = excluded.reference_time, record = excluded.record")
      .bind(1, session_id)
      .bind(2, revision)
      .bind(3, retention_reference_time(stored))
      .bind(4, compact_json(stored))
      .step();
}

// Matches the rows read_session_rows() hides for the same time; a NULL reference time fails the
// comparison, so such rows stay.
void delete_expired_session_rows(SqliteConnection& connection, double expired_until) {
  connection.prepare("DELETE FROM sessions WHERE reference_time <= ?1")
      .bind(1, std::optional<double>(expired_until))
      .step();
}

void delete_all_session_rows(SqliteConnection& connection) {
  connection.exec("DELETE FROM sessions");
}

std::optional<std::string> read_meta(SqliteConnection& connection, const std::string& key) {
  auto select = connection.prepare("SELECT value FROM meta WHERE key = ?1");
  select.bind(1, key);
  if (!select.step()) return std::nullopt;
  return select.text(0);
}

void write_meta(SqliteConnection& connection, const std::string& key, const std::string& value) {
  connection
      .prepare(
          "INSERT INTO meta (key, value) VALUES (?1, ?2) "
          "ON CONFLICT (key) DO UPDATE SET value = excluded.value")
      .bind(1, key)
      .bind(2, value)
      .step();
}

std::int64_t next_revision(SqliteConnection& connection) {
  const auto current = read_meta(connection, "revision");
  // No stored counter gives 1, and "41" gives 42. Because the count is kept in meta, deleting the
  // session rows does not reset it.
  const std::int64_t next = (current ? std::strtoll(current->c_str(), nullptr, 10) : 0) + 1;
  write_meta(connection, "revision", std::to_string(next));
  return next;
}

}  // namespace brenvar::server
