/*
 * Checks the pool that runs slow work away from the event loop: its limits on running and waiting
 * jobs, and the return of results to the loop's thread. A Gate keeps jobs blocked so that a test
 * can fill the pool exactly before it submits more. The second test sends a local file read
 * through the router and the pool, once while the pool is full and once after it has room.
 */
#include "web/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/service_fixture.hpp"
#include "web/api_router.hpp"

namespace brenvar::server {
namespace {
using testing::ServiceFixture;

// Jobs that hold their thread until the test lets them go, counting how many
// run at the same time.
struct Gate {
  std::mutex mutex;
  // Serves two kinds of waiter, jobs waiting for the gate and the test waiting for jobs, so each
  // change wakes all of them.
  std::condition_variable changed;
  bool open = false;
  int running = 0;
  int most_running = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++running;
    most_running = std::max(most_running, running);
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
    --running;
  }
  void wait_for_running(int count) {
    std::unique_lock lock(mutex);
    // Equality is enough because a job that has entered stays counted until release() opens the
    // gate.
    changed.wait(lock, [&] { return running == count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

class BlockingPoolTest : public ::testing::Test, protected ServiceFixture {};

TEST_F(BlockingPoolTest, RunsAtMostItsThreadsAtOnceAndRefusesBeyondTheWaitingLine) {
  Gate gate;
  // Plain variables will do, since the completion callbacks are expected to run on this thread.
  int finished = 0;
  bool then_off_the_loop = false;
  const auto loop_thread = std::this_thread::get_id();
  // Two threads and one waiting place: three jobs fit, and the fourth and fifth are refused.
  // Declared after the gate and counters, the pool is destroyed before them.
  BlockingPool pool(io, 2, 1);
  auto submit = [&] {
    return pool.try_submit([&] { gate.pass(); }, [&] {
      ++finished;
      then_off_the_loop |= std::this_thread::get_id() != loop_thread;
    });
  };
  EXPECT_TRUE(submit());
  EXPECT_TRUE(submit());
  // Until both threads hold a job, one of them might still occupy the waiting place, and the next
  // submit could be refused.
  gate.wait_for_running(2);
  EXPECT_TRUE(submit());   // waits its turn
  EXPECT_FALSE(submit());  // the line is full
  EXPECT_FALSE(submit());

  gate.release();
  ASSERT_TRUE(run_until([&] { return finished == 3; }));
  EXPECT_EQ(gate.most_running, 2);
  EXPECT_FALSE(then_off_the_loop);
  // Room again once the work is done.
  EXPECT_TRUE(submit());
  ASSERT_TRUE(run_until([&] { return finished == 4; }));
}

TEST_F(BlockingPoolTest, LocalFileReadsWaitForTheirTurnOrAreRefusedWhenThePoolIsFull) {
  // The 8-byte PNG signature and 13 bytes of text make 21, enough for the type to be recognised.
  const std::string png("\x89PNG\r\n\x1a\n and the rest", 21);
  folder.write("dropped.png", png);
  Gate gate;
  // With one thread and no waiting place, a single running job fills the pool.
  BlockingPool pool(io, 1, 0);
  context.blocking_work = &pool;
  const HttpRequest request{"POST",
                            "/api/read-local-file",
                            {{"Host", "127.0.0.1:8765"}, {"Content-Type", "application/json"}},
                            nlohmann::json{{"path", (folder / "dropped.png").string()}}.dump()};
  // The callback keeps a reference to answer, so the caller's variable must live until the
  // response has arrived.
  auto read = [&](std::optional<HttpResponse>& answer) {
    auto routed = route_request(context, request);
    ASSERT_TRUE(std::holds_alternative<SlowAnswer>(routed));
    answer_off_loop(context, std::get<SlowAnswer>(std::move(routed)),
                    [&answer](HttpResponse response) { answer = std::move(response); });
  };

  bool occupier_done = false;
  ASSERT_TRUE(pool.try_submit([&] { gate.pass(); }, [&] { occupier_done = true; }));
  gate.wait_for_running(1);
  std::optional<HttpResponse> busy;
  read(busy);
  ASSERT_TRUE(busy);  // at once, not queued
  EXPECT_EQ(busy->status, 503);
  EXPECT_NE(busy->body.find("too many local files are being read at once"), std::string::npos);

  gate.release();
  // The place counts as free once the first job has completed, so reading earlier could meet a
  // full pool again.
  ASSERT_TRUE(run_until([&] { return occupier_done; }));
  std::optional<HttpResponse> answer;
  read(answer);
  EXPECT_FALSE(answer);  // it comes through the io_context
  ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
  ASSERT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(nlohmann::json::parse(answer->body)["type"], "image/png");
}

}  // namespace
}  // namespace brenvar::server
