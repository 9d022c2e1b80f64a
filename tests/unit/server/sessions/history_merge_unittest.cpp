/*
 * Sets out the rules for joining two records of one session. A page's record is weighed by its
 * revision: a number that matches the stored one marks an edit of the newest state and replaces
 * it, an older one is ignored, and a record without a number is merged. The service's record of an
 * ending is merged even when its number is behind. Merging joins the user messages into one list
 * by time without repeats. The revision steers the merge and is left out of the record to write.
 */
#include "sessions/history_merge.hpp"

#include <gtest/gtest.h>

namespace brenvar::server {
namespace {
using nlohmann::json;

json message(double timestamp, const char* content) {
  return {{"timestamp", timestamp},
          {"submission_method", "manual"},
          {"type", "feedback"},
          {"content", content}};
}

TEST(HistoryMergeTest, APageRecordMeetsTheStoredOne) {
  const json a = message(100, "a");
  const json b = message(100, "b");  // another message of the same second
  // The trailing 7 is the revision of the stored state, the number the rows' incoming "revision"
  // values are compared with.
  const StoredSession stored{{{"session_id", "s"},
                              {"status", "feedback_submitted"},
                              {"feedback_source", "manual"},
                              {"user_messages", {a}}},
                             7};
  const StoredSession stored_waiting{
      {{"session_id", "s"}, {"status", "waiting"}, {"user_messages", {a}}}, 7};
  struct Row {
    const char* name;
    // Null stands for no stored row; then an incoming revision shows that the copy came from a row
    // that has since gone, and it is not written back.
    const StoredSession* stored;
    json incoming;
    std::optional<json> expected;  // nullopt: the stored state stays
  } rows[] = {
      {"a new session is taken",
       nullptr,
       {{"session_id", "s"}, {"status", "completed"}},
       json{{"session_id", "s"}, {"status", "completed"}}},
      {"a copy of a row that was cleared or expired stays gone",
       nullptr,
       {{"session_id", "s"}, {"status", "completed"}, {"revision", 3}},
       std::nullopt},
      {"an edit of the newest state wins (user messages cleared)",
       &stored,
       {{"session_id", "s"},
        {"status", "feedback_submitted"},
        {"feedback_source", "manual"},
        {"user_messages", json::array()},
        {"revision", 7}},
       json{{"session_id", "s"},
            {"status", "feedback_submitted"},
            {"feedback_source", "manual"},
            {"user_messages", json::array()}}},
      {"an unchanged copy writes nothing",
       &stored,
       {{"session_id", "s"},
        {"status", "feedback_submitted"},
        {"feedback_source", "manual"},
        {"user_messages", {a}},
        {"revision", 7}},
       std::nullopt},
      {"a copy of an older state loses",
       &stored,
       {{"session_id", "s"},
        {"status", "waiting"},
        {"user_messages", json::array()},
        {"revision", 5}},
       std::nullopt},
      {"a snapshot of a session that ended since keeps the ending, adds its message",
       &stored,
       {{"session_id", "s"}, {"status", "waiting"}, {"saved_at", 150}, {"user_messages", {b}}},
       json{{"session_id", "s"},
            {"status", "feedback_submitted"},
            {"feedback_source", "manual"},
            {"saved_at", 150},
            {"user_messages", {a, b}}}},
      {"a page's completed record of a stored snapshot takes over, messages of both",
       &stored_waiting,
       {{"session_id", "s"}, {"status", "completed"}, {"user_messages", {a, b}}},
       json{{"session_id", "s"}, {"status", "completed"}, {"user_messages", {a, b}}}},
      {"the same message sent again is kept once",
       &stored,
       {{"session_id", "s"}, {"status", "feedback_submitted"}, {"user_messages", {a}}},
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // nullopt equals nothing but nullopt, so a merge that changes nothing must say so rather than
    // return an equal record.
    EXPECT_EQ(merge_page_session(row.stored, row.incoming), row.expected);
  }
}

TEST(HistoryMergeTest, TheServiceRecordOfAnEndingWins) {
  const json a = message(100, "a");
  const json b = message(100, "b");
  const StoredSession cleared{
      {{"session_id", "s"}, {"status", "waiting"}, {"saved_at", 90}, {"user_messages", {a}}}, 4};
  // Revision 1 is behind the stored 4; a page's copy would lose on that, but the service's ending
  // still goes through.
  const json ending = {{"session_id", "s"},
                       {"status", "timeout"},
                       {"completed_at", 120},
                       {"user_messages", {a, b}},
                       {"revision", 1}};
  // saved_at 90 survives from the stored record, status and completed_at come from the ending, and
  // the message lists join to a, b with a kept once.
  EXPECT_EQ(merge_service_session(&cleared, ending), (json{{"session_id", "s"},
                                                           {"status", "timeout"},
                                                           {"saved_at", 90},
                                                           {"completed_at", 120},
                                                           {"user_messages", {a, b}}}));
  // With nothing stored the ending is written as it stands, less its revision; a page's record
  // with a revision would be dropped here.
  json fresh = ending;
  fresh.erase("revision");
  EXPECT_EQ(merge_service_session(nullptr, ending), fresh);
}

TEST(HistoryMergeTest, UserMessagesAreTheSameOnlyWhenTheWholeRecordIs) {
  const json first = message(100, "first");
  const json second = message(100, "second");
  const json earlier = message(50, "earlier");
  struct Row {
    const char* name;
    json existing;
    json added;
    json expected;
  } rows[] = {
      {"recorded twice", {first}, {first}, {first}},
      {"two in the same second", {first}, {second}, {first, second}},
      {"ordered by time, equal times in arrival order",
       {first, second},
       {earlier, first},
       {earlier, first, second}},
      {"nothing yet", json(), {second}, {second}},
      {"not a list", {first}, "x", {first}},
  };
  // In the ordering row the message stamped 50 goes before the two stamped 100, which keep their
  // order, and the repeated one is dropped. A null list counts as empty, and an addition that is
  // not a list changes nothing.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(merge_user_messages(row.existing, row.added), row.expected);
  }
}

}  // namespace
}  // namespace brenvar::server
