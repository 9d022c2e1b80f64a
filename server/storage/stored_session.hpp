#pragma once

// A session record as the database holds it: the record and the revision of
// the write that stored it last.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace brenvar::server {

// The field under which a served record names its revision.
inline constexpr const char* kRevisionField = "revision";

struct StoredSession {
  nlohmann::json record;  // without the revision field
  std::int64_t revision = 0;
};

// The time from which a record's age counts for retention: the first of
// `saved_at`, `completed_at` and `created_at` that is a number other than 0;
// nothing when it has none (such a record never expires).
std::optional<double> retention_reference_time(const nlohmann::json& record);

}  // namespace brenvar::server
