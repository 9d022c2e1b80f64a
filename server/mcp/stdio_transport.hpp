#pragma once

// Newline-delimited messages over a pair of file descriptors (the agent's
// pipes) on the io_context: reads lines as they come, writes queued
// messages one at a time, and reports once when the peer is gone.

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "line_splitter.hpp"

namespace brenvar::mcp {

class StdioTransport : public std::enable_shared_from_this<StdioTransport> {
 public:
  struct Handlers {
    std::function<void(std::string_view line)> on_line;
    std::function<void()> on_oversized_line;
    // Input ended (after every queued message was written) or output failed.
    std::function<void()> on_closed;
    // Input ended; what is sent from here on is still written before the
    // output closes, so last answers reach a peer that still reads.
    std::function<void()> on_input_ended;
  };

  // Takes ownership of both descriptors.
  StdioTransport(boost::asio::io_context& io, int input_fd, int output_fd,
                 std::size_t max_line_bytes, Handlers handlers);

  void start();
  // Queues one message, written piece after piece; the line break is added here.
  void send(std::vector<std::string> message);
  void send(std::string message);

 private:
  void do_read();
  void on_read(const boost::system::error_code& ec, std::size_t bytes);
  void do_write();
  void on_write(const boost::system::error_code& ec, std::size_t bytes);
  void finish_if_drained();
  void close(const char* why, const boost::system::error_code& ec);

  boost::asio::posix::stream_descriptor input_;
  boost::asio::posix::stream_descriptor output_;
  Handlers handlers_;
  LineSplitter splitter_;
  std::array<char, 64 * 1024> buffer_{};
  std::deque<std::vector<std::string>> queue_;
  std::vector<boost::asio::const_buffer> writing_buffers_;
  bool writing_ = false;
  bool input_ended_ = false;
  bool closed_ = false;
};

}  // namespace brenvar::mcp
