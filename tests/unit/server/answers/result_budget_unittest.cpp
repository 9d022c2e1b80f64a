#include "answers/result_budget.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "parsing/base64.hpp"

namespace brenvar::server::result_budget {
namespace {

TEST(ResultBudgetTest, Base64SizesBothWays) {
  struct Row {
    std::size_t bytes, characters;
  } rows[] = {{0, 0}, {1, 4}, {2, 4}, {3, 4}, {4, 8}, {6 * 1024 * 1024, 8388608}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(base64_length(row.bytes), row.characters);
    EXPECT_EQ(base64_encode(std::string(row.bytes, 'x')).size(), row.characters);
    // The largest size that fits is never less than one that fits exactly.
    EXPECT_GE(largest_bytes_for(row.characters), row.bytes);
    EXPECT_LE(base64_length(largest_bytes_for(row.characters)), row.characters);
  }
  // Room that is not a whole group of four holds only whole groups.
  EXPECT_EQ(largest_bytes_for(7), 3u);
  EXPECT_EQ(largest_bytes_for(3), 0u);
}

TEST(ResultBudgetTest, ImageRoomKeepsTheIdAllowanceFree) {
  EXPECT_EQ(image_room(8 * 1024 * 1024, 1000), 8 * 1024 * 1024 - 1000 - id_allowance);
  EXPECT_EQ(image_room(5000, 5000 - id_allowance), 0u);
  EXPECT_EQ(image_room(5000, 9000), 0u);  // nothing left, never a wrapped-around size
}

TEST(ResultBudgetTest, ShareRoomGivesSmallImagesTheirOwnAndSplitsTheRest) {
  struct Row {
    const char* name;
    std::size_t room;
    std::vector<std::size_t> wanted;
    std::vector<std::size_t> expected;
  } rows[] = {
      {"all fit", 100, {10, 20, 30}, {10, 20, 30}},
      {"none fit: even split", 90, {100, 200, 300}, {30, 30, 30}},
      {"a small one keeps its own, the large split what is left",
       100,
       {10, 200, 300},
       {10, 45, 45}},
      // Order in the answer does not matter: the smallest is served first.
      {"small one last", 100, {300, 200, 10}, {45, 45, 10}},
      {"one exactly at its even share", 90, {30, 100, 100}, {30, 30, 30}},
      {"a middle one fits once the smallest took less", 100, {5, 40, 500}, {5, 40, 55}},
      {"left-over that does not divide is not handed out", 10, {50, 50, 50}, {3, 3, 3}},
      {"one image", 64, {1000}, {64}},
      {"no images", 64, {}, {}},
      {"no room", 0, {10, 20}, {0, 0}},
      {"empty images take nothing", 50, {0, 0, 80}, {0, 0, 50}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto shares = share_room(row.room, row.wanted);
    EXPECT_EQ(shares, row.expected);
    EXPECT_LE(std::accumulate(shares.begin(), shares.end(), std::size_t{0}), row.room);
  }
}

TEST(ResultBudgetTest, TheSizeLimitCapsWhatAnImageWants) {
  EXPECT_EQ(wanted_characters(3000, 0), 4000u);     // no limit
  EXPECT_EQ(wanted_characters(3000, 6000), 4000u);  // under the limit
  EXPECT_EQ(wanted_characters(3000, 1500), 2000u);  // the limit, in Base64
}

TEST(ResultBudgetTest, SizesReadAsPeopleWriteThem) {
  struct Row {
    std::size_t bytes;
    const char* text;
  } rows[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KiB"},
      {1536, "1.5 KiB"},
      {8 * 1024 * 1024, "8 MiB"},
      {6 * 1024 * 1024 + 300 * 1024, "6.3 MiB"},
      {99 * 1024 + 1000, "100 KiB"},  // 99.98 does not show as "100.0"
      {1000 * 1024, "1000 KiB"},
      {1024 * 1024 * 1024, "1 GiB"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(format_size(row.bytes), row.text);
  }
}

TEST(Base64DecodeTest, TakesStandardBase64AndRefusesAnythingElse) {
  struct Row {
    const char* text;
    std::optional<std::string> bytes;
  } rows[] = {
      {"", std::string()},         {"TWFu", std::string("Man")},
      {"TWE=", std::string("Ma")}, {"TWE", std::string("Ma")},  // padding left off
      {"TQ==", std::string("M")},  {"/+8=", std::string("\xff\xef")},
      {"TWFu!", std::nullopt},     {"TW Fu", std::nullopt},
      {"T", std::nullopt},     // one character cannot end a group
      {"TW-_", std::nullopt},  // the URL alphabet is another format
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(base64_decode(row.text), row.bytes);
  }
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

}  // namespace
}  // namespace brenvar::server::result_budget
