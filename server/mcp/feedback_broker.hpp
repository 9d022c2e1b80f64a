#pragma once

// The seam between the MCP side and the web service: the MCP tool asks for
// feedback, the web service opens a session, shows it to the user and reports
// how it ended. Implemented by the web service on its session state.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brenvar::mcp {

struct FeedbackRequest {
  std::string project_directory;
  std::string summary;  // Markdown, shown to the user as is
  std::chrono::seconds timeout{600};
};

struct FeedbackImage {
  std::string mime_type;    // e.g. "image/png"
  std::string base64_data;  // plain Base64, no data-URL prefix
};

struct FeedbackOutcome {
  enum class Kind {
    answered,    // the user submitted feedback: text and images
    task_ended,  // the user ended the task
    timed_out,   // the timeout passed with no answer
    cancelled,   // the agent withdrew the request
    replaced,    // a newer request took this one's place
    stopped,     // the service shut down before the user answered
    window_failed,  // the window could not open; `text` says why
    window_closed,  // the user closed the window without answering
  };
  Kind kind = Kind::answered;
  std::string text;
  std::vector<FeedbackImage> images;
};

// Names one request to the broker, so that it can be withdrawn.
using FeedbackTicket = std::uint64_t;

class FeedbackBroker {
 public:
  virtual ~FeedbackBroker() = default;

  // Opens a new session for `request` and announces it to the pages (starting
  // the desktop window when none is connected). `done` is called exactly once,
  // on the io_context's thread; it may be called from inside a later
  // request_feedback (the older request is replaced) or cancel_feedback.
  virtual FeedbackTicket request_feedback(FeedbackRequest request,
                                          std::function<void(FeedbackOutcome)> done) = 0;
  // The agent no longer waits for the request: its session ends as cancelled,
  // so a later answer is refused instead of lost. `done` gets `cancelled`.
  // A ticket that has already ended is ignored.
  virtual void cancel_feedback(FeedbackTicket ticket) = 0;
};

}  // namespace brenvar::mcp
