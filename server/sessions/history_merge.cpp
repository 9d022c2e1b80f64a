/*
 * Folds an arriving session record into the stored one, field by field. In combine the first
 * argument wins every field both sides have, except the user messages, so picking a winner comes
 * down to the order of its arguments. A page's copy that carries a revision bypasses combine: it
 * either replaces the stored record whole or is dropped.
 */
#include "sessions/history_merge.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace brenvar::server {
using nlohmann::json;
namespace {

// A missing, non-text or empty status counts as not ended, while a word outside the list counts as
// ended.
bool has_ended(const json& record) {
  static constexpr std::array<const char*, 4> in_progress = {"waiting", "waiting_for_feedback",
                                                             "active", "processing"};
  const json status = record.value("status", json());
  if (!status.is_string() || status.get<std::string>().empty()) return false;
  return std::none_of(in_progress.begin(), in_progress.end(),
                      [&](const char* s) { return status == s; });
}

std::optional<std::int64_t> revision_of(const json& record) {
  auto value = record.value(kRevisionField, json());
  if (!value.is_number_integer()) return std::nullopt;
  return value.get<std::int64_t>();
}

json without_revision(json record) {
  record.erase(kRevisionField);
  return record;
}

// `base` gives every field it has, `other` the ones it lacks; the user
// messages of both are kept.
json combine(const json& base, const json& other) {
  json result = other;
  for (const auto& [key, value] : base.items()) result[key] = value;
  // The check keeps a record without messages from gaining an empty list, which would make it
  // differ from the stored one and cause a needless write.
  if (base.contains("user_messages") || other.contains("user_messages"))
    result["user_messages"] = merge_user_messages(base.value("user_messages", json::array()),
                                                  other.value("user_messages", json::array()));
  return result;
}

}  // namespace

std::optional<json> merge_page_session(const StoredSession* stored, const json& incoming) {
  if (!incoming.is_object()) return std::nullopt;
  const auto revision = revision_of(incoming);
  if (!stored) {
    if (revision) return std::nullopt;
    return without_revision(incoming);
  }
  if (revision) {
    if (*revision != stored->revision) return std::nullopt;
    // Not combined with the stored record, because that would bring back the messages the page has
    // just cleared.
    json edited = without_revision(incoming);
    if (edited == stored->record) return std::nullopt;
    return edited;
  }
  // With "waiting" stored and "completed" arriving, the page's fields win; with both ended, it
  // only fills gaps.
  const bool incoming_ahead = has_ended(incoming) && !has_ended(stored->record);
  json merged =
      incoming_ahead ? combine(incoming, stored->record) : combine(stored->record, incoming);
  if (merged == stored->record) return std::nullopt;
  return merged;
}

json merge_service_session(const StoredSession* stored, json incoming) {
  incoming.erase(kRevisionField);
  if (!stored) return incoming;
  return combine(incoming, stored->record);
}

json merge_user_messages(const json& existing, const json& added) {
  json merged = existing.is_array() ? existing : json::array();
  if (added.is_array())
    for (const auto& message : added)
      if (std::find(merged.begin(), merged.end(), message) == merged.end())
        merged.push_back(message);
  // A message without a numeric timestamp counts as time 0.
  std::stable_sort(merged.begin(), merged.end(), [](const json& a, const json& b) {
    auto time = [](const json& m) {
      return m.is_object() && m.contains("timestamp") && m["timestamp"].is_number()
                 ? m["timestamp"].get<double>()
                 : 0.0;
    };
    return time(a) < time(b);
  });
  return merged;
}

}  // namespace brenvar::server
