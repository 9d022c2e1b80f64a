#include "answers/answer_preparer.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "answers/result_budget.hpp"
#include "parsing/base64.hpp"
#include "support/test_images.hpp"

namespace brenvar::server {
namespace {
using nlohmann::json;
using namespace std::chrono_literals;

// Runs `io` until `done` holds or `limit` passes.
bool run_until(boost::asio::io_context& io, const std::function<bool()>& done,
               std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    io.run_for(10ms);
    io.restart();
  }
  return done();
}

AnswerDraft draft_with_picture(int width, int height) {
  return {"look", {{"shot.png", "image/png", base64_encode(testing::png(testing::noise(width, height)))}}, 0,
          false};
}

// Messages and answers are handed back on the loop's thread in the order
// they were given, whichever took longer.
TEST(AnswerPreparerTest, ReadsMessagesAndFitsAnswersInTurn) {
  boost::asio::io_context io;
  AnswerPreparer preparer(io, result_budget::default_line_bytes);
  std::vector<std::string> order;
  preparer.prepare(draft_with_picture(64, 48), [&](FitResult result) {
    EXPECT_TRUE(std::holds_alternative<FittedAnswer>(result));
    order.push_back("answer");
  });
  const json message = {{"type", "submit_feedback"},
                        {"feedback", "hi"},
                        {"images", {{{"name", "a.png"}, {"data", "QUJD"}}}}};
  preparer.read_message(message.dump(), [&](ReadPageMessage read) {
    ASSERT_TRUE(read.message);
    EXPECT_FALSE(read.message->contains("images"));  // moved into the draft
    ASSERT_TRUE(read.draft);
    EXPECT_EQ(read.draft->images.at(0).base64_data, "QUJD");
    order.push_back("message");
  });
  preparer.read_message("{\"type\":", [&](ReadPageMessage read) {
    EXPECT_FALSE(read.message);
    EXPECT_NE(read.error.find("not valid JSON"), std::string::npos) << read.error;
    order.push_back("broken");
  });
  // Text alone behind them waits its turn too.
  preparer.prepare({"text", {}, 0, false}, [&](FitResult) { order.push_back("text"); });
  EXPECT_TRUE(order.empty());
  EXPECT_TRUE(preparer.busy());
  ASSERT_TRUE(run_until(io, [&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<std::string>{"answer", "message", "broken", "text"}));
  EXPECT_FALSE(preparer.busy());
}

// A stopping service abandons what is in hand: nothing is handed back, also
// while the preparer is still there, and what was queued behind it never runs.
TEST(AnswerPreparerTest, AbandonedWorkIsNeverHandedBack) {
  boost::asio::io_context io;
  int handed_back = 0;
  AnswerPreparer preparer(io, result_budget::min_line_mib * 1024 * 1024);
  preparer.prepare(draft_with_picture(800, 600), [&](FitResult) { ++handed_back; });
  preparer.read_message("{}", [&](ReadPageMessage) { ++handed_back; });
  preparer.abandon();
  preparer.prepare({"after", {}, 0, false}, [&](FitResult) { ++handed_back; });
  run_until(io, [] { return false; }, 500ms);
  EXPECT_EQ(handed_back, 0);
}

}  // namespace
}  // namespace brenvar::server
