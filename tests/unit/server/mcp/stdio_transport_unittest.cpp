#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "stdio_transport.hpp"

namespace brenvar::mcp {
namespace {

// The transport on two pipes: the test writes the agent's side of one and
// reads the other.
class McpStdioTransportTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(to_server_, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(from_server_, O_CLOEXEC), 0);
  }
  void TearDown() override {
    for (int fd : {to_server_[1], from_server_[0]}) {
      if (fd >= 0) close(fd);
    }
  }

  std::shared_ptr<StdioTransport> make(
      std::function<void(StdioTransport&, std::string_view)> on_line) {
    auto transport = std::make_shared<StdioTransport>(
        io_, to_server_[0], from_server_[1], 16,
        StdioTransport::Handlers{[this, on_line](std::string_view line) {
                                   lines_.emplace_back(line);
                                   on_line(*current_, line);
                                 },
                                 [this] { current_->send("oversized"); }, [this] { ++closed_; },
                                 [this] {
                                   ++input_ended_;
                                   if (at_input_end_) at_input_end_(*current_);
                                 }});
    current_ = transport.get();
    return transport;
  }

  void agent_writes(const std::string& bytes) {
    ASSERT_EQ(write(to_server_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void agent_closes_input() {
    close(to_server_[1]);
    to_server_[1] = -1;
  }
  std::string agent_reads_all() {
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(from_server_[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
    return out;
  }

  boost::asio::io_context io_;
  int to_server_[2] = {-1, -1};
  int from_server_[2] = {-1, -1};
  StdioTransport* current_ = nullptr;
  std::vector<std::string> lines_;
  int closed_ = 0;
  int input_ended_ = 0;
  std::function<void(StdioTransport&)> at_input_end_;
};

TEST_F(McpStdioTransportTest, AnswersInOrderAndClosesAfterFlushingOnEndOfInput) {
  auto transport = make([](StdioTransport& t, std::string_view line) {
    t.send("echo:" + std::string(line));
    t.send("again:" + std::string(line));
  });
  // What the owner sends when input ends (the answer to a call it stops) still goes out.
  at_input_end_ = [](StdioTransport& t) { t.send("stopped"); };
  transport->start();
  transport.reset();  // kept alive by its own pending read

  agent_writes("a\nb");
  agent_writes("c\nwaytoolongforthecap\nd");
  agent_closes_input();
  io_.run();

  EXPECT_EQ(lines_, (std::vector<std::string>{"a", "bc", "d"}));
  EXPECT_EQ(input_ended_, 1);
  EXPECT_EQ(closed_, 1);
  // Every answer reached the agent before the output was closed.
  EXPECT_EQ(agent_reads_all(),
            "echo:a\nagain:a\necho:bc\nagain:bc\noversized\necho:d\nagain:d\nstopped\n");
}

TEST_F(McpStdioTransportTest, ReportsClosedWhenTheAgentStopsReading) {
  auto transport = make([](StdioTransport& t, std::string_view) {
    t.send(std::string(1 << 20, 'x'));  // more than a pipe holds
  });
  signal(SIGPIPE, SIG_IGN);  // as the server does: a gone reader is an error code
  transport->start();
  close(from_server_[0]);
  from_server_[0] = -1;
  agent_writes("go\n");
  io_.run();
  EXPECT_EQ(closed_, 1);
}

}  // namespace
}  // namespace brenvar::mcp
