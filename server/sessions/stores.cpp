/*
 * Answers reads and changes of the settings record and the session history straight from the
 * shared Storage. The methods hand a lambda to guarded, which picks the connection and rewords a
 * StorageError for the user. Each change runs in one SqliteWriteTransaction, so what it reads,
 * merges and writes takes effect together or not at all. The retention cutoff is worked out afresh
 * from the settings row whenever sessions are read, merged or upserted.
 */
#include "sessions/stores.hpp"

#include <chrono>
#include <cstdlib>

#include "storage/storage_rows.hpp"

namespace brenvar::server {
using nlohmann::json;
namespace {

constexpr double kDefaultRetentionHours = 72;

// Runs one read or change of `storage`; a failure names what was being done
// and the database, and says what to check.
enum class Access { read, write };

// Reads go on from a database that refuses writes.
template <class Work>
auto guarded(Storage& storage, Access access, const char* doing, Work&& work) {
  try {
    // The connection is fetched inside the try, so a database that fails to open is reported in
    // the same wording as a failed statement.
    return work(access == Access::read ? storage.reader() : storage.connection());
  } catch (const StorageError& error) {
    // By now the lambda has unwound, so a write transaction it held has already ended. Other
    // exception types pass through unchanged.
    throw StorageError(std::string("cannot ") + doing + " (" + error.what() + ") in " +
                       storage.paths().database_file.string() +
                       "; check that its folder is writable and the disk has room");
  }
}

double seconds_since_epoch() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Sessions whose reference time is at or before this have expired under the
// user's retention setting, the same rule the page applies.
double expired_until(SqliteConnection& connection) {
  // A missing setting, or one that is not a number, falls back to 72 hours. At second 1,000,000
  // that gives 1,000,000 - 72 * 3600 = 740,800; a setting of 0 puts the cutoff at the present
  // moment.
  const auto settings = read_settings_row(connection);
  const json hours = settings ? settings->value("sessionHistoryRetentionHours", json()) : json();
  return seconds_since_epoch() -
         (hours.is_number() ? hours.get<double>() : kDefaultRetentionHours) * 3600;
}

}  // namespace

SettingsStore::SettingsStore(Storage& storage) : storage_(storage) {}

json SettingsStore::record() const {
  return guarded(storage_, Access::read, "read the settings", [&](SqliteConnection& connection) {
    return read_settings_row(connection).value_or(json::object());
  });
}

void SettingsStore::save(const json& record) {
  guarded(storage_, Access::write, "save the settings", [&](SqliteConnection& connection) {
    SqliteWriteTransaction transaction(connection);
    write_settings_row(connection, record);
    transaction.commit();
  });
}

HistoryStore::HistoryStore(Storage& storage) : storage_(storage) {}

json HistoryStore::sessions() const {
  return guarded(storage_, Access::read, "read the session history", [&](SqliteConnection& connection) {
    return read_session_rows(connection, expired_until(connection));
  });
}

json HistoryStore::document() const {
  return guarded(storage_, Access::read, "read the session history", [&](SqliteConnection& connection) {
    const auto cleanup = read_meta(connection, "last_cleanup");
    return json{{"sessions", read_session_rows(connection, expired_until(connection))},
                {"lastCleanup", cleanup ? std::strtoll(cleanup->c_str(), nullptr, 10) : 0}};
  });
}

std::size_t HistoryStore::merge_from_page(const json& sessions, std::int64_t last_cleanup) {
  return guarded(storage_, Access::write, "save the session history", [&](SqliteConnection& connection) {
    SqliteWriteTransaction transaction(connection);
    // One revision is taken for the whole merge, so the rows it writes all carry the same number.
    const auto revision = next_revision(connection);
    std::size_t skipped = 0;
    // The page's list is newest first: its new sessions go on top in its order.
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
      const auto id = session_id_of(*it);
      if (!id) {
        ++skipped;
        continue;
      }
      const auto stored = read_session_row(connection, *id);
      // An empty result of the merge leaves the stored row as it was.
      if (auto merged = merge_page_session(stored ? &*stored : nullptr, *it))
        write_session_row(connection, *id, *merged, revision);
    }
    write_meta(connection, "last_cleanup", std::to_string(last_cleanup));
    // Runs after the merge, so a session the page sent that is already past the cutoff goes too,
    // before another server can see it.
    delete_expired_session_rows(connection, expired_until(connection));
    transaction.commit();
    return skipped;
  });
}

void HistoryStore::clear(std::int64_t last_cleanup) {
  guarded(storage_, Access::write, "clear the session history", [&](SqliteConnection& connection) {
    SqliteWriteTransaction transaction(connection);
    delete_all_session_rows(connection);
    write_meta(connection, "last_cleanup", std::to_string(last_cleanup));
    transaction.commit();
  });
}

void HistoryStore::upsert(json session) {
  const auto id = session_id_of(session);
  // Checked outside guarded, so no lock is taken and the message goes out without the advice about
  // disk room.
  if (!id) throw StorageError("cannot save a session without a session_id in the history");
  guarded(storage_, Access::write, "save the session in the history", [&](SqliteConnection& connection) {
    SqliteWriteTransaction transaction(connection);
    // Read under the write lock, so no other server can change the row between this read and the
    // write below.
    const auto stored = read_session_row(connection, *id);
    write_session_row(connection, *id,
                      merge_service_session(stored ? &*stored : nullptr, std::move(session)),
                      next_revision(connection));
    delete_expired_session_rows(connection, expired_until(connection));
    transaction.commit();
  });
}

}  // namespace brenvar::server
