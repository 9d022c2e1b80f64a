// What the bridge needs from the window it serves. The GTK backend implements
// it; tests use a fake.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brenvar {

class PlatformHost {
 public:
  virtual ~PlatformHost() = default;

  // The URL of the main frame's current document, as the engine reports it.
  virtual std::string main_frame_url() const = 0;
  // A read-only window or webview query ("window:inner_size" ...); nullopt
  // when this platform does not provide it.
  virtual std::optional<nlohmann::json> query(std::string_view command) const = 0;
  virtual void toggle_maximize() = 0;
  virtual void toggle_devtools() = 0;
  // Hands a target to the system's default handler; false when it refused.
  virtual bool open_external(const std::string& target) = 0;
  // Delivers an event to the listeners of the window's page.
  virtual void deliver_event(const std::string& name, const nlohmann::json& payload) = 0;
  // The page asked to close its window (window.close()).
  virtual void close_window() = 0;
};

}  // namespace brenvar
