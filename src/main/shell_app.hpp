// The shell's start-up: logging, the start line, the state record, the
// command bridge, the window and the set-up step, then the event loop.
#pragma once

namespace brenvar {

// Returns the process exit status.
int run_shell();

}  // namespace brenvar
