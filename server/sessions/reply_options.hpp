#pragma once

// How the service may answer for the user, chosen when it starts: replies
// sent on the user's behalf, and the external program that proposes one.

#include <chrono>
#include <string>

namespace brenvar::server {

struct AutoReplyOptions {
  enum class Mode {
    off,
    // A countdown shows when a session opens; at its end the text is sent,
    // unless the user started to answer.
    semi_automatic,
    // The text is sent as soon as a session opens.
    automatic,
  };
  Mode mode = Mode::off;
  std::chrono::seconds countdown{60};
  std::string text = "Please continue.";
};

struct EvaluatorOptions {
  std::string command;  // run with /bin/sh -c; empty: no evaluating agent
  std::chrono::seconds time_limit{180};
};

}  // namespace brenvar::server
