/*
 * Picks the timestamp that a session's age is measured from.
 */
#include "storage/stored_session.hpp"

namespace brenvar::server {
using nlohmann::json;

// The record must be an object, since value() throws otherwise.
std::optional<double> retention_reference_time(const json& record) {
  for (const char* field : {"saved_at", "completed_at", "created_at"}) {
    const json value = record.value(field, json());
    if (value.is_number() && value.get<double>() != 0) return value.get<double>();
  }
  return std::nullopt;
}

}  // namespace brenvar::server
