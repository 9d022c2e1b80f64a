// What the bridge needs from the window it serves. The GTK backend implements
// it; tests use a fake.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brenvar {

struct ClipboardImage {
  std::string type;   // "image/png"
  std::string bytes;  // the encoded picture
};

using ClipboardImageReader = std::function<void(std::optional<ClipboardImage>)>;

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
  // Reads the picture on the system clipboard and hands it to `done` once
  // it has arrived (nullopt when the clipboard holds none). Another program
  // owns the clipboard: this never waits for it.
  virtual void read_clipboard_image(ClipboardImageReader done) = 0;
  // The page shows its texts in `language` ("zh-TW", "zh-CN" or "en"); the
  // boxes the window draws for it follow.
  virtual void set_page_language(const std::string& language) = 0;
  // The page asked to close its window (window.close()).
  virtual void close_window() = 0;
};

}  // namespace brenvar
