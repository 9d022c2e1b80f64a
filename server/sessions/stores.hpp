#pragma once

// The two things the service keeps for the client: the settings record and
// the session history, both in the shared database (storage/storage.hpp).
// Nothing is held in memory: every answer reads the database, so a server
// serves what another server sharing the folder saved a moment ago, and a
// write that fails leaves nothing behind that could be served as saved.
// Every method throws StorageError with a text for the user when the
// database cannot be read or written.

#include <cstdint>
#include <nlohmann/json.hpp>

#include "sessions/history_merge.hpp"
#include "storage/storage.hpp"

namespace brenvar::server {

class SettingsStore {
 public:
  explicit SettingsStore(Storage& storage);
  // The record exactly as last saved (unknown keys included); {} when none.
  nlohmann::json record() const;
  void save(const nlohmann::json& record);

 private:
  Storage& storage_;
};

class HistoryStore {
 public:
  explicit HistoryStore(Storage& storage);

  // Newest first, each with its revision; sessions older than the retention
  // setting are left out.
  nlohmann::json sessions() const;
  // {"sessions": [...], "lastCleanup": seconds}
  nlohmann::json document() const;

  // A page's list, merged session by session (sessions/history_merge.hpp): a
  // session missing from the list is kept, since the page may not have
  // known it. Entries that are not records with a session_id are skipped;
  // returns how many.
  std::size_t merge_from_page(const nlohmann::json& sessions, std::int64_t last_cleanup);
  // The user's explicit clear: every session goes.
  void clear(std::int64_t last_cleanup);
  // A session the service ended.
  void upsert(nlohmann::json session);

 private:
  Storage& storage_;
};

}  // namespace brenvar::server
