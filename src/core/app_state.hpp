// The shell's managed state: set once before the window runs and never
// written again, so commands read it without a lock.
#pragma once

#include <string>

namespace brenvar {

struct AppState {
  std::string web_url;
  bool desktop_mode = false;
};

}  // namespace brenvar
