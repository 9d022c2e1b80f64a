// The GTK 3 + WebKitGTK backend of DesktopApp.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "core/content_security_policy.hpp"
#include "core/origin_policy.hpp"
#include "platform/desktop_app.hpp"

namespace brenvar::gtk {

class GtkDesktopApp final : public DesktopApp {
 public:
  explicit GtkDesktopApp(DesktopAppOptions options);
  ~GtkDesktopApp() override;
  GtkDesktopApp(const GtkDesktopApp&) = delete;
  GtkDesktopApp& operator=(const GtkDesktopApp&) = delete;

  void create_main_window() override;
  void set_bridge_handler(BridgeHandler handler) override { bridge_ = std::move(handler); }
  bool navigate(const std::string& url) override;
  void run() override;

  // PlatformHost
  std::string main_frame_url() const override;
  std::optional<nlohmann::json> query(std::string_view command) const override;
  void toggle_maximize() override;
  void toggle_devtools() override;
  bool open_external(const std::string& target) override;
  void deliver_event(const std::string& name, const nlohmann::json& payload) override;
  void read_clipboard_image(ClipboardImageReader done) override;
  void close_window() override;
  void set_page_language(const std::string& language) override { page_language_ = language; }

  void forget_window();  // the window is being destroyed

  // Used by the signal handlers of the other files of this backend.
  const NavigationPolicy& navigation() const { return navigation_; }
  std::string backend_url() const { return options_.backend_url(); }
  std::string download_folder() const { return options_.download_folder ? options_.download_folder() : std::string(); }
  const PagePolicy& page_policy() const { return page_policy_; }
  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const { return window_; }
  const std::string& page_language() const { return page_language_; }
  const BridgeHandler& bridge() const { return bridge_; }

 private:
  WebKitWebContext* make_context();
  WebKitUserContentManager* make_content_manager();
  WebKitSettings* make_settings() const;

  DesktopAppOptions options_;
  NavigationPolicy navigation_;
  PagePolicy page_policy_;
  BridgeHandler bridge_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string page_language_;  // empty until the page says it
};

// Wiring done by the other files of this backend.
void install_app_scheme(WebKitWebContext* context, GtkDesktopApp& app);
void install_navigation_policy(WebKitWebView* view, GtkDesktopApp& app);
void install_script_bridge(WebKitUserContentManager* manager, GtkDesktopApp& app);
void install_drag_events(WebKitWebView* view, GtkDesktopApp& app);
void install_notification_permissions(WebKitWebContext* context, GtkDesktopApp& app);
void install_notification_signals(WebKitWebView* view, GtkDesktopApp& app);
void install_script_dialogs(WebKitWebView* view, GtkDesktopApp& app);
void install_downloads(WebKitWebContext* context, GtkDesktopApp& app);

// Opens a link with the system's default handler through GIO (no shell).
bool launch_default_handler(const std::string& target);

// Settings for the page's script engine, made before its first process
// starts; and their removal from a program the window opens.
void tune_page_engine();
void untune_for_launch(GAppLaunchContext* context);

}  // namespace brenvar::gtk
