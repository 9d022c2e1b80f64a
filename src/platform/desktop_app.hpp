// The one interface between the shell's logic and a desktop platform: a
// window with a webview, the custom scheme of the embedded pages, the script
// bridge, native drag events and the event loop. Each platform is one folder
// beside this file (gtk/ today).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/origin_policy.hpp"
#include "core/platform_host.hpp"
#include "core/shell_commands.hpp"

namespace brenvar {

struct DesktopAppOptions {
  BackendAddress backend_url;     // the address the window may navigate to, asked each time
  bool devtools = false;          // BRENVAR_DEVTOOLS=1
  std::function<std::string()> download_folder;  // where downloads go, asked for each
};

// Answers one bridge message (JSON text) from the main frame.
using BridgeHandler = std::function<CommandResult(std::string_view message)>;

class DesktopApp : public PlatformHost {
 public:
  // Creates the window "main" on the embedded start page. Throws
  // std::runtime_error saying what is missing when the platform cannot start.
  virtual void create_main_window() = 0;
  virtual void set_bridge_handler(BridgeHandler handler) = 0;
  // Asks the main window to load `url`; false when the request was refused.
  virtual bool navigate(const std::string& url) = 0;
  // Runs the event loop until the window closes.
  virtual void run() = 0;
};

// Initialises the platform; throws std::runtime_error when it cannot (no
// display, for example).
std::unique_ptr<DesktopApp> make_desktop_app(DesktopAppOptions options);

}  // namespace brenvar
