#include "main/shell_app.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "core/app_state.hpp"
#include "core/bridge.hpp"
#include "core/download_folder.hpp"
#include "core/environment.hpp"
#include "core/origin_policy.hpp"
#include "core/setup_step.hpp"
#include "main/logging.hpp"
#include "platform/desktop_app.hpp"

namespace brenvar {

namespace {

// Progress lines go to standard output at once: whoever started the shell
// reads them while it runs.
void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool devtools_requested() {
  const char* flag = std::getenv("BRENVAR_DEVTOOLS");
  return flag != nullptr && std::strcmp(flag, "1") == 0;
}

// The line names MCP_WEB_URL as set; the window goes to the address chosen
// from it, which may carry the access key the variable lacks.
void run_setup_step(DesktopApp& app, const EnvReader& read_variable, const EnvReader& read_address) {
  const SetupPlan plan = plan_setup(read_variable());
  for (std::size_t i = 0; i < plan.lines.size(); ++i) {
    // The detection line comes before the navigation, the completion line after.
    if (i + 1 == plan.lines.size() && plan.navigate_to) {
      auto chosen = read_address();
      app.navigate(chosen && is_absolute_web_url(*chosen) ? *chosen : *plan.navigate_to);
    }
    print_line(plan.lines[i]);
  }
}

}  // namespace

int run_shell() {
  // Every file the window and its WebKit processes write (local storage,
  // the cache of the backend's answers) is the user's alone.
  ::umask(077);
  init_logging();
  print_line(std::string(kStartLine));
  try {
    const AppState state{};
    const EnvReader backend_url = backend_url_reader();
    const bool devtools = devtools_requested();
    auto app = make_desktop_app({window_backend_address(backend_url), devtools, user_download_folder});
    Bridge bridge(state, backend_url, print_line, *app, devtools);
    app->set_bridge_handler([&bridge](std::string_view message) { return bridge.handle(message); });
    app->create_main_window();
    run_setup_step(*app, web_url_variable_reader(), backend_url);
    app->run();
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(kRunFailurePrefix.size()),
                 kRunFailurePrefix.data(), error.what());
    return EXIT_FAILURE;
  }
}

}  // namespace brenvar
