// Notifications of the window's own pages are allowed up front and shown by
// the desktop; a click on one brings the window forward.
#include <gtk/gtk.h>

#include "core/environment.hpp"
#include "platform/gtk/gtk_compat.hpp"
#include "platform/gtk/gtk_desktop_app.hpp"

namespace brenvar::gtk {

namespace {

// Grants notification permission in two ways: as a list of origins when WebKit asks for one, and
// request by request for the page in view. Both read the app from one shared record stored on the
// web context. install_notification_permissions has to run first, on the context the view is built
// with; without its record install_notification_signals connects nothing.
struct NotificationContext {
  GtkDesktopApp* app;
};

void on_initialize_permissions(WebKitWebContext* context, gpointer data) {
  const auto& info = *static_cast<NotificationContext*>(data);
  GList* allowed = nullptr;
  for (const std::string& uri : {std::string("brenvar://localhost"), info.app->backend_url(),
                                 std::string(kDefaultBackendUrl)}) {
    // An address that yields no origin is skipped. If backend_url() is the default address, the
    // same origin is simply listed twice.
    if (WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri.c_str())) {
      allowed = g_list_append(allowed, origin);
    }
  }
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  // WebKit takes no ownership of the list, so its nodes and origin references are released here.
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  const auto& info = *static_cast<NotificationContext*>(data);
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;  // the engine denies
  const char* uri = webkit_web_view_get_uri(view);
  // The address the view shows now decides; without one the request is denied.
  if (uri != nullptr && info.app->navigation().main_frame_may_show(uri)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void on_notification_clicked(WebKitNotification*, gpointer data) {
  auto& app = *static_cast<GtkDesktopApp*>(data);
  // A notification can still be clicked after the window is gone.
  if (app.window() != nullptr) present_now(app.window());
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  const auto& info = *static_cast<NotificationContext*>(data);
  g_signal_connect(notification, "clicked", G_CALLBACK(on_notification_clicked), info.app);
  return FALSE;  // the engine shows it through the desktop's notification service
}

}  // namespace

// Connected before any view exists: the engine asks as it starts each web process.
void install_notification_permissions(WebKitWebContext* context, GtkDesktopApp& app) {
  auto* info = new NotificationContext{&app};
  // The context owns the record and deletes it at its own end, so the handlers can hold a bare
  // pointer.
  g_object_set_data_full(G_OBJECT(context), "brenvar-notifications", info,
                         [](gpointer p) { delete static_cast<NotificationContext*>(p); });
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(on_initialize_permissions), info);
}

void install_notification_signals(WebKitWebView* view, GtkDesktopApp& app) {
  auto* info = static_cast<NotificationContext*>(
      g_object_get_data(G_OBJECT(webkit_web_view_get_context(view)), "brenvar-notifications"));
  if (info == nullptr) return;
  // Permission handlers read the app through the record at each call, so this also redirects the
  // one already connected to the context.
  info->app = &app;
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), info);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), info);
}

}  // namespace brenvar::gtk
