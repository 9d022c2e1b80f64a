/*
 * Feeds a fixed sequence of accept results to one AcceptBackoff and checks the pause and the log
 * flag after each.
 */
#include "transport/accept_backoff.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

namespace brenvar::server {
namespace {
using namespace std::chrono_literals;
namespace asio_error = boost::asio::error;

TEST(AcceptBackoff, PausesOnlyWhenDescriptorsRunOutAndSaysSoOncePerRun) {
  const auto emfile = make_error_code(asio_error::no_descriptors);
  const auto enfile = make_error_code(boost::system::errc::too_many_files_open_in_system);
  // The order matters, because the steps share one object. A successful accept ends a run and lets
  // the next shortage be logged again; an aborted connection does not. Switching from emfile to
  // enfile stays within the same run.
  struct Step {
    boost::system::error_code ec;
    std::chrono::milliseconds delay;
    bool log;
  } steps[] = {
      {{}, 0ms, false},
      {make_error_code(asio_error::connection_aborted), 0ms, false},  // the client's doing
      {emfile, AcceptBackoff::kPause, true},
      {emfile, AcceptBackoff::kPause, false},
      {enfile, AcceptBackoff::kPause, false},
      {make_error_code(asio_error::connection_aborted), 0ms, false},  // still out of descriptors
      {emfile, AcceptBackoff::kPause, false},
      {{}, 0ms, false},  // a connection got through
      {enfile, AcceptBackoff::kPause, true},
  };
  AcceptBackoff backoff;
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(index++);
    const auto got = backoff.after(step.ec);
    EXPECT_EQ(got.delay, step.delay);
    EXPECT_EQ(got.log, step.log);
  }
  // Were the pause zero, the delay checks above would pass without any waiting.
  EXPECT_GT(AcceptBackoff::kPause, 0ms);
}

}  // namespace
}  // namespace brenvar::server
