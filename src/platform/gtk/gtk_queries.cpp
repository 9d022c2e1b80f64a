// The read-only window and webview queries of the permission table.
#include <gtk/gtk.h>

#include "core/app_config.hpp"
#include "platform/gtk/gtk_desktop_app.hpp"

namespace brenvar::gtk {

namespace {

using nlohmann::json;

// Answers a named query by comparing the name with one command after another and reading the
// matching value from GTK, GDK or the fixed window configuration at that moment. Two kinds of
// nothing are kept apart: nullopt means there is no window or no such command, while a JSON null
// means the command is known but has no monitor to report. The helpers turn a monitor, a state bit
// or the window's outer frame into the value a query returns.
json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? model : ""},
          {"position", {{"x", area.x}, {"y", area.y}}},
          {"size", {{"width", area.width}, {"height", area.height}}},
          {"scaleFactor", gdk_monitor_get_scale_factor(monitor)}};
}

// The GdkWindow is null until the window is realized; until then every state reads as false.
// States are bits that combine: maximized (4) and above (32) give 36, so 36 & 32 is nonzero and
// the window is on top, while 36 & 16 is 0 and it is not fullscreen.
bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & state) != 0;
}

// The frame includes the window manager's borders and title bar, unlike the inner size. Before the
// window is realized the rectangle stays zero.
json frame_extents(GtkWindow* window, bool size) {
  GdkRectangle frame{};
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_get_frame_extents(gdk, &frame);
  if (size) return {{"width", frame.width}, {"height", frame.height}};
  return {{"x", frame.x}, {"y", frame.y}};
}

}  // namespace

std::optional<json> GtkDesktopApp::query(std::string_view command) const {
  if (window_ == nullptr) return std::nullopt;
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkDisplay* display = gtk_widget_get_display(widget);
  const std::string name(command);
  int a = 0, b = 0;
  if (name == "app:platform_version") {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
  }
  if (name == "window:get_all") return json::array({config::kMainWindow.label});
  if (name == "window:scale_factor") return gtk_widget_get_scale_factor(widget);
  if (name == "window:inner_size") {
    gtk_window_get_size(window_, &a, &b);
    return json{{"width", a}, {"height", b}};
  }
  if (name == "window:inner_position") {
    gtk_window_get_position(window_, &a, &b);
    return json{{"x", a}, {"y", b}};
  }
  if (name == "window:outer_size") return frame_extents(window_, true);
  if (name == "window:outer_position") return frame_extents(window_, false);
  if (name == "window:is_fullscreen") return has_state(window_, GDK_WINDOW_STATE_FULLSCREEN);
  if (name == "window:is_minimized") return has_state(window_, GDK_WINDOW_STATE_ICONIFIED);
  // gboolean is an int: without the cast the JSON would hold 1 or 0 instead of true or false.
  if (name == "window:is_maximized") return static_cast<bool>(gtk_window_is_maximized(window_));
  if (name == "window:is_focused") return static_cast<bool>(gtk_window_is_active(window_));
  if (name == "window:is_decorated") return static_cast<bool>(gtk_window_get_decorated(window_));
  if (name == "window:is_resizable") return static_cast<bool>(gtk_window_get_resizable(window_));
  // Comes from the configuration, so it does not follow later changes to the window.
  if (name == "window:is_maximizable") return config::kMainWindow.maximizable;
  if (name == "window:is_minimizable") return config::kMainWindow.minimizable;
  if (name == "window:is_closable") return static_cast<bool>(gtk_window_get_deletable(window_));
  if (name == "window:is_visible") return static_cast<bool>(gtk_widget_get_visible(widget));
  if (name == "window:is_enabled") return static_cast<bool>(gtk_widget_get_sensitive(widget));
  if (name == "window:is_always_on_top") return has_state(window_, GDK_WINDOW_STATE_ABOVE);
  // A std::string cannot be built from null, which is what a window without a title returns.
  if (name == "window:title") return std::string(gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "");
  if (name == "window:theme") {
    gboolean dark = FALSE;
    // Reads the preference for a dark variant, not the colours of the theme in use.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? "dark" : "light";
  }
  if (name == "window:current_monitor") {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    return gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : json(nullptr);
  }
  if (name == "window:primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (name == "window:available_monitors") {
    json all = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return all;
  }
  if (name == "window:cursor_position") {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gdk_device_get_position(pointer, nullptr, &a, &b);
    return json{{"x", a}, {"y", b}};
  }
  if (name == "webview:get_all") {
    return json::array({{{"label", "main"}, {"windowLabel", config::kMainWindow.label}}});
  }
  // The view is the window's only child and fills it, so its place inside is fixed.
  if (name == "webview:position") return json{{"x", 0}, {"y", 0}};
  if (name == "webview:size") {
    return json{{"width", gtk_widget_get_allocated_width(GTK_WIDGET(view_))},
                {"height", gtk_widget_get_allocated_height(GTK_WIDGET(view_))}};
  }
  return std::nullopt;
}

}  // namespace brenvar::gtk
