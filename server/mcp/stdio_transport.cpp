/*
 * Carries newline-ended messages between two descriptors and a set of callbacks. start() begins a
 * read loop in which on_read feeds each block to the splitter and asks for the next, while send()
 * fills a queue that on_write works through one message at a time. Pending operations hold the
 * object through shared_from_this, so a shared_ptr must own it before start() or send() is called.
 * Nothing here locks, so calls and completions must not overlap.
 */
#include "stdio_transport.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

namespace brenvar::mcp {

namespace asio = boost::asio;

StdioTransport::StdioTransport(asio::io_context& io, int input_fd, int output_fd,
                               std::size_t max_line_bytes, Handlers handlers)
    : input_(io, input_fd),
      output_(io, output_fd),
      handlers_(std::move(handlers)),
      splitter_(
          max_line_bytes, [this](std::string_view line) { handlers_.on_line(line); },
          [this] { handlers_.on_oversized_line(); }) {}

void StdioTransport::start() { do_read(); }

void StdioTransport::send(std::vector<std::string> message) {
  if (closed_) return;
  // An empty list gets one empty piece, so that back() is valid and the message goes out as a bare
  // line break.
  if (message.empty()) message.emplace_back();
  message.back().push_back('\n');
  queue_.push_back(std::move(message));
  // While a write is under way, on_write picks the new message up; a second async_write here could
  // mix the bytes of two messages.
  if (!writing_) do_write();
}

void StdioTransport::send(std::string message) {
  std::vector<std::string> pieces;
  pieces.push_back(std::move(message));
  send(std::move(pieces));
}

void StdioTransport::do_read() {
  input_.async_read_some(
      asio::buffer(buffer_),
      [self = shared_from_this()](const auto& ec, std::size_t bytes) { self->on_read(ec, bytes); });
}

void StdioTransport::on_read(const boost::system::error_code& ec, std::size_t bytes) {
  if (closed_) return;
  if (ec) {
    if (ec != asio::error::eof) spdlog::warn("MCP input: {}", ec.message());
    splitter_.finish();
    input_ended_ = true;
    if (handlers_.on_input_ended && !closed_) handlers_.on_input_ended();
    finish_if_drained();
    return;
  }
  splitter_.feed(std::string_view(buffer_.data(), bytes));
  if (!closed_) do_read();
}

void StdioTransport::do_write() {
  writing_ = true;
  writing_buffers_.clear();
  // The buffers only point into the strings, so the message stays at the front of the queue until
  // on_write pops it; adding to the end of a deque does not move it.
  for (const auto& piece : queue_.front()) writing_buffers_.push_back(asio::buffer(piece));
  asio::async_write(output_, writing_buffers_,
                    [self = shared_from_this()](const auto& ec, std::size_t bytes) {
                      self->on_write(ec, bytes);
                    });
}

void StdioTransport::on_write(const boost::system::error_code& ec, std::size_t) {
  writing_ = false;
  if (closed_) return;
  if (ec) return close("output", ec);
  queue_.pop_front();
  if (!queue_.empty()) return do_write();
  finish_if_drained();
}

void StdioTransport::finish_if_drained() {
  if (input_ended_ && !writing_ && queue_.empty()) close("input", {});
}

void StdioTransport::close(const char* why, const boost::system::error_code& ec) {
  if (closed_) return;
  // Set before the handler runs, so that a send() from on_closed is dropped.
  closed_ = true;
  if (ec) spdlog::info("MCP {} closed: {}", why, ec.message());
  boost::system::error_code ignored;
  input_.close(ignored);
  output_.close(ignored);
  queue_.clear();
  if (handlers_.on_closed) handlers_.on_closed();
}

}  // namespace brenvar::mcp
