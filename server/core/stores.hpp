#pragma once

// The two documents the service keeps for the client: the settings record
// and the session history. Both are held in memory and written whole.

#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/json_file.hpp"

namespace brenvar::server {

class SettingsStore {
 public:
  explicit SettingsStore(JsonFile file);
  // The record exactly as last saved (unknown keys included); {} when none.
  const nlohmann::json& record() const { return record_; }
  // Throws std::runtime_error when it cannot be written.
  void save(nlohmann::json record);

 private:
  JsonFile file_;
  nlohmann::json record_;
};

class HistoryStore {
 public:
  explicit HistoryStore(JsonFile file);
  // {"sessions": [...], "lastCleanup": seconds}
  const nlohmann::json& document() const { return document_; }
  const nlohmann::json& sessions() const { return document_["sessions"]; }
  // What the client saved, taken whole.
  void replace(nlohmann::json sessions, std::int64_t last_cleanup);
  // A session the service finished: replaces the entry with its id (user
  // messages merged by timestamp) or goes to the front.
  void upsert(nlohmann::json session);

 private:
  void save();

  JsonFile file_;
  nlohmann::json document_;
};

// Messages of `existing` then those of `added` whose timestamp is not taken
// yet, ordered by timestamp (stable).
nlohmann::json merge_user_messages(const nlohmann::json& existing, const nlohmann::json& added);

}  // namespace brenvar::server
