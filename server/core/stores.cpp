/*
 * Loads the settings and history documents once at construction and answers reads from memory,
 * passing changes on to disk as whole documents. The history also merges a finished session into
 * an entry with the same id, so messages already stored there survive.
 */
#include "core/stores.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace brenvar::server {
using nlohmann::json;

SettingsStore::SettingsStore(JsonFile file)
    : file_(std::move(file)), record_(file_.load(json::object())) {}

void SettingsStore::save(json record) {
  // The file comes first: if writing throws, record_ still matches what is on disk.
  file_.save(record);
  record_ = std::move(record);
}

HistoryStore::HistoryStore(JsonFile file) : file_(std::move(file)) {
  document_ = file_.load(json::object());
  // Later code indexes sessions as an array, so a missing or misshapen one is replaced here.
  if (!document_.contains("sessions") || !document_["sessions"].is_array())
    document_["sessions"] = json::array();
  if (!document_.contains("lastCleanup")) document_["lastCleanup"] = 0;
}

void HistoryStore::replace(json sessions, std::int64_t last_cleanup) {
  document_["sessions"] = std::move(sessions);
  document_["lastCleanup"] = last_cleanup;
  file_.save(document_);
}

json merge_user_messages(const json& existing, const json& added) {
  json merged = existing.is_array() ? existing : json::array();
  // Looks in the growing result, so repeats within added are dropped too: timestamps 5, 9 merged
  // with 5, 7, 7 give 5, 7, 9. Two objects without a timestamp count as equal.
  auto taken = [&](const json& message) {
    return std::any_of(merged.begin(), merged.end(), [&](const json& m) {
      return m.is_object() && message.is_object() &&
             m.value("timestamp", json()) == message.value("timestamp", json());
    });
  };
  if (added.is_array())
    for (const auto& message : added)
      if (!taken(message)) merged.push_back(message);
  std::stable_sort(merged.begin(), merged.end(), [](const json& a, const json& b) {
    auto time = [](const json& m) {
      // Messages without a numeric timestamp sort as 0, ahead of positive times.
      return m.is_object() && m.contains("timestamp") && m["timestamp"].is_number()
                 ? m["timestamp"].get<double>()
                 : 0.0;
    };
    return time(a) < time(b);
  });
  return merged;
}

void HistoryStore::upsert(json session) {
  auto& sessions = document_["sessions"];
  const json id = session.value("session_id", json());
  auto entry = std::find_if(sessions.begin(), sessions.end(), [&](const json& s) {
    return s.is_object() && s.value("session_id", json()) == id;
  });
  if (entry != sessions.end()) {
    // Must run before the entry is overwritten, while both message lists still exist.
    session["user_messages"] = merge_user_messages((*entry).value("user_messages", json::array()),
                                                   session.value("user_messages", json::array()));
    *entry = std::move(session);
  } else {
    sessions.insert(sessions.begin(), std::move(session));
  }
  save();
}

void HistoryStore::save() {
  try {
    file_.save(document_);
  } catch (const std::exception& error) {
    spdlog::error("{}", error.what());
  }
}

}  // namespace brenvar::server
