// The page's script engine, tuned for a form that stays open all day. The
// engine's optimising top tier and its large first heap serve long
// computations; in this window they only made the page's process grow by
// ~40 MB over a day of sessions (the top tier's code and the heap filling
// to 32 MB before its first full collection), while the page's work per
// session is a few milliseconds of script. The engine reads these settings
// from its environment when its processes start; a value the user set
// stands.
#include <glib.h>

#include <vector>

#include "platform/gtk/gtk_desktop_app.hpp"

namespace brenvar::gtk {

namespace {

struct EngineSetting {
  const char* name;
  const char* value;
};

constexpr EngineSetting kEngineSettings[] = {
    {"JSC_useFTLJIT", "false"},
    {"JSC_largeHeapSize", "4194304"},  // bytes allocated before a full collection
};

// The names set here, so that programs the window opens do not inherit them.
std::vector<const char*>& set_here() {
  static std::vector<const char*> names;
  return names;
}

}  // namespace

void tune_page_engine() {
  for (const auto& setting : kEngineSettings) {
    if (g_getenv(setting.name) != nullptr) continue;
    g_setenv(setting.name, setting.value, FALSE);
    set_here().push_back(setting.name);
  }
}

void untune_for_launch(GAppLaunchContext* context) {
  for (const char* name : set_here()) g_app_launch_context_unsetenv(context, name);
}

}  // namespace brenvar::gtk
