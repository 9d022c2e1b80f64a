/*
 * Checks which time of a session record its retention period counts from: the first usable one of
 * saved_at, completed_at and created_at.
 */
#include "storage/stored_session.hpp"

#include <gtest/gtest.h>

namespace brenvar::server {
namespace {
using nlohmann::json;

TEST(StoredSessionTest, RetentionCountsFromTheFirstTimeARecordHas) {
  struct Row {
    json record;
    // Empty when no usable time exists. Zero, null and text are passed over, so saved_at 0 with
    // completed_at 20 gives 20.
    std::optional<double> expected;
  } rows[] = {
      {{{"saved_at", 30}, {"completed_at", 20}, {"created_at", 10}}, 30},
      {{{"saved_at", 0}, {"completed_at", 20}, {"created_at", 10}}, 20},
      {{{"saved_at", nullptr}, {"created_at", 10.5}}, 10.5},
      {{{"created_at", "yesterday"}}, std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.record.dump());
    EXPECT_EQ(retention_reference_time(row.record), row.expected);
  }
}

}  // namespace
}  // namespace brenvar::server
