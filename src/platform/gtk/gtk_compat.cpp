/*
 * Small wrappers that pass C++ strings to the C interfaces of WebKitGTK and GTK and release what
 * those allocate on the way. One group registers the message handler, reads a message's text and
 * answers it with a value or an error. The rest place downloads, build and run scripts, and raise
 * the window.
 */
#include "platform/gtk/gtk_compat.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <memory>

namespace brenvar::gtk {

void register_reply_handler(WebKitUserContentManager* manager, const char* name, const char* world) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, name, world);
}

void reply_with_json(WebKitScriptMessageReply* reply, JSCValue* message_value,
                     const std::string& json_text) {
  // The reply value is built in the context the message came from. That context is borrowed and
  // must not be released here, unlike the new value, which is unreferenced after the reply.
  JSCContext* context = jsc_value_get_context(message_value);
  JSCValue* value = jsc_value_new_from_json(context, json_text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void reply_with_error(WebKitScriptMessageReply* reply, const std::string& message) {
  webkit_script_message_reply_return_error_message(reply, message.c_str());
}

std::string message_text(JSCValue* value) {
  // Without this test the conversion below would accept other types too, turning the number 5 into
  // "5".
  if (!jsc_value_is_string(value)) return {};
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
  return text ? std::string(text.get()) : std::string();
}

void set_download_destination(WebKitDownload* download, const std::string& path) {
  // The conversion yields null for a path that is not absolute; the download is then cancelled
  // instead of being written to a place nobody chose.
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), &g_free);
  if (uri) webkit_download_set_destination(download, uri.get());
  else webkit_download_cancel(download);
}

void run_in_world(WebKitWebView* view, const std::string& script, const char* world) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      world, nullptr, nullptr, nullptr, nullptr);
}

WebKitUserScript* top_frame_script(std::string_view source, const char* world,
                                   const char* const* allowed_patterns) {
  // The copy supplies the terminating NUL that a string_view does not promise.
  const std::string text(source);
  // A null world means the page's own; the other constructor needs a world name.
  if (world == nullptr) {
    return webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed_patterns,
                                  nullptr);
  }
  return webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                          allowed_patterns, nullptr);
}

void present_now(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  // A build with X11 support can still run on another display system, so the surface is checked at
  // run time. It is null until the window is realised, and the plain present below covers both
  // cases.
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
    gtk_window_present_with_time(window, gdk_x11_get_server_time(surface));
    return;
  }
#endif
  gtk_window_present(window);
}

}  // namespace brenvar::gtk
