#include <gtk/gtk.h>

#include <stdexcept>

#include "core/app_config.hpp"
#include "core/asset_store.hpp"
#include "core/private_folder.hpp"
#include "platform/bridge_scripts.hpp"
#include "platform/gtk/gtk_compat.hpp"
#include "platform/gtk/gtk_desktop_app.hpp"
#include "platform/window_icon.hpp"

namespace brenvar {

std::unique_ptr<DesktopApp> make_desktop_app(DesktopAppOptions options) {
  return std::make_unique<gtk::GtkDesktopApp>(std::move(options));
}

namespace gtk {

namespace {

std::string loading_page_html() {
  auto page = AssetStore::embedded().find("/index.html");
  return page ? page->body : std::string();
}

std::vector<std::string> injected_page_scripts() { return {std::string(page_world_script())}; }

void on_destroy(GtkWidget*, gpointer app) {
  static_cast<GtkDesktopApp*>(app)->forget_window();
  gtk_main_quit();
}

gboolean destroy_later(gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
  g_object_unref(window);
  return G_SOURCE_REMOVE;
}

// The engine's own close request (a page allowed to close its window).
void on_view_close(WebKitWebView*, gpointer app) { static_cast<GtkDesktopApp*>(app)->close_window(); }

// No page ever gets a second window: what window.open asks for goes through
// the link rule to the system's default handler, or nowhere.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer app) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  auto& self = *static_cast<GtkDesktopApp*>(app);
  if (self.navigation().decide(NavigationKind::NewWindow, target) == NavigationVerdict::OpenExternally) {
    launch_default_handler(target);
  }
  return nullptr;
}

std::string website_data_dir(const char* base) {
  std::unique_ptr<char, decltype(&g_free)> dir(
      g_build_filename(base, config::kPackageName.data(), nullptr), &g_free);
  return dir.get();
}

// Both the window and the view would otherwise show the light default until
// the first page paints.
void paint_background(GtkWindow* window, WebKitWebView* view, std::string_view colour) {
  GdkRGBA rgba{};
  if (!gdk_rgba_parse(&rgba, std::string(colour).c_str())) return;
  webkit_web_view_set_background_color(view, &rgba);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + std::string(colour) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace

GtkDesktopApp::GtkDesktopApp(DesktopAppOptions options)
    : options_(std::move(options)),
      navigation_(options_.backend_url),
      page_policy_(loading_page_html(), injected_page_scripts()) {
  // The window's class then names the program, which is how desktops match
  // it to its menu entry (StartupWMClass) and its icon.
  g_set_prgname(config::kPackageName.data());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    throw std::runtime_error(std::string("無法開啟圖形顯示 (DISPLAY=") + (display ? display : "未設定") +
                             ")；請在桌面工作階段中啟動，或設定 DISPLAY / WAYLAND_DISPLAY");
  }
}

GtkDesktopApp::~GtkDesktopApp() {
  if (window_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkDesktopApp::forget_window() {
  window_ = nullptr;
  view_ = nullptr;
}

WebKitWebContext* GtkDesktopApp::make_context() {
  tune_page_engine();
  // Local storage and cookies live under the user's data folder so the
  // client's stored keys survive a restart.
  const std::string data_dir = website_data_dir(g_get_user_data_dir());
  const std::string cache_dir = website_data_dir(g_get_user_cache_dir());
  // What the page stored and WebKit cached is the user's alone, also in
  // folders an older version left open.
  for (const auto& dir : {data_dir, cache_dir})
    if (!make_private_tree(dir))
      throw std::runtime_error("無法建立私人資料夾 " + dir + "；請檢查其上層資料夾的權限");
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The backend is on this machine: nothing of it needs a disk cache, where
  // the records of its pages would name the keyed address they came from.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  install_app_scheme(context, *this);
  install_notification_permissions(context, *this);
  install_downloads(context, *this);
  return context;
}

WebKitUserContentManager* GtkDesktopApp::make_content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  install_script_bridge(manager, *this);
  return manager;
}

WebKitSettings* GtkDesktopApp::make_settings() const {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, options_.devtools);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  // The window is a form: it gains nothing from GL compositing, while a
  // machine without a GPU (software GL) spent most of a second compiling
  // shaders and compositing before the first frame with the summary.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return settings;
}

void GtkDesktopApp::create_main_window() {
  const auto& cfg = config::kMainWindow;
  WebKitWebContext* context = make_context();
  WebKitUserContentManager* content = make_content_manager();
  WebKitSettings* settings = make_settings();
  // Autoplay can only be set when the view is built.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, "settings", settings,
                                       "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(content);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, cfg.title.data());
  gtk_window_set_default_size(window_, cfg.width, cfg.height);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window_, cfg.resizable);
  gtk_window_set_decorated(window_, cfg.decorations);
  gtk_window_set_deletable(window_, cfg.closable);
  gtk_window_set_skip_taskbar_hint(window_, cfg.skip_taskbar);
  gtk_window_set_keep_above(window_, cfg.always_on_top);
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(kWindowIconRgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                             config::kIconSize, config::kIconSize,
                                             config::kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window_, icon);
  g_object_unref(icon);

  paint_background(window_, view_, cfg.background);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  install_navigation_policy(view_, *this);
  install_drag_events(view_, *this);
  install_notification_signals(view_, *this);
  install_script_dialogs(view_, *this);
  g_object_unref(context);  // the view holds it

#ifdef BRENVAR_SHELL_DEV_START
  webkit_web_view_load_uri(view_, config::kDevelopmentStartUrl.data());
#else
  webkit_web_view_load_uri(view_, kStartPageUrl.data());
#endif
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

bool GtkDesktopApp::navigate(const std::string& url) {
  if (view_ == nullptr) return false;
  webkit_web_view_load_uri(view_, url.c_str());
  return true;
}

void GtkDesktopApp::run() { gtk_main(); }

std::string GtkDesktopApp::main_frame_url() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

void GtkDesktopApp::toggle_maximize() {
  if (window_ == nullptr) return;
  if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
  else gtk_window_maximize(window_);
}

void GtkDesktopApp::toggle_devtools() {
  if (!options_.devtools || view_ == nullptr) return;
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  if (webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
}

bool GtkDesktopApp::open_external(const std::string& target) { return launch_default_handler(target); }

void GtkDesktopApp::deliver_event(const std::string& name, const nlohmann::json& payload) {
  using nlohmann::json;
  // ASCII-only JSON is also valid script text; a file name that is not UTF-8
  // is replaced rather than dropped.
  const auto text = [](const json& value) {
    return value.dump(-1, ' ', true, json::error_handler_t::replace);
  };
  if (view_ == nullptr) return;
  run_in_world(view_, event_delivery_script(text(json(name)), text(payload)), kBridgeWorldName);
}

void GtkDesktopApp::close_window() {
  // Called from inside the view's own signal handlers: the window goes once
  // they have returned.
  if (window_ != nullptr) g_idle_add(destroy_later, g_object_ref(window_));
}

}  // namespace gtk
}  // namespace brenvar
