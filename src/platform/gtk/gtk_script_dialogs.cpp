// The page's alert, confirm and prompt boxes, drawn by the window itself.
// The engine's own box is titled with the page's address, and that address
// carries the backend's access key; ours carries the window's title, and
// its buttons speak the language the page said it shows.
#include <gtk/gtk.h>

#include <string>

#include "core/dialog_labels.hpp"
#include "platform/gtk/gtk_desktop_app.hpp"

namespace brenvar::gtk {

namespace {

constexpr const char* kEntryKey = "brenvar-prompt-entry";

bool asks_a_question(WebKitScriptDialogType type) {
  return type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
}

void on_box_response(GtkDialog* box, int response, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  const bool accepted = response == GTK_RESPONSE_OK;
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (asks_a_question(type)) webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
  // A prompt left with Cancel or Escape answers null, as in a browser.
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && accepted) {
    auto* entry = GTK_ENTRY(g_object_get_data(G_OBJECT(box), kEntryKey));
    webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(entry));
  }
  gtk_widget_destroy(GTK_WIDGET(box));
}

// Also reached when the window goes first: the page must not wait forever.
void on_box_destroyed(GtkWidget*, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& app = *static_cast<GtkDesktopApp*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  const bool cancellable = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* box = gtk_message_dialog_new(
      app.window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      cancellable ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      webkit_script_dialog_get_message(dialog));
  const DialogLabels labels = dialog_labels(app.page_language());
  const std::string accept(labels.accept);
  const std::string cancel(labels.cancel);
  if (cancellable) gtk_dialog_add_button(GTK_DIALOG(box), cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), accept.c_str(), GTK_RESPONSE_OK);
  g_log("Brenvar", G_LOG_LEVEL_INFO, "the page's %s box, buttons: %s%s%s", cancellable ? "confirm" : "alert",
        cancellable ? cancel.c_str() : "", cancellable ? " | " : "", accept.c_str());
  if (app.window() != nullptr) gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(app.window()));
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))),
                      entry);
    g_object_set_data(G_OBJECT(box), kEntryKey, entry);
  }
  // Answered later, from the box's response; the page waits until then.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(on_box_response), dialog);
  g_signal_connect(box, "destroy", G_CALLBACK(on_box_destroyed), dialog);
  gtk_widget_show_all(box);
  return TRUE;
}

}  // namespace

void install_script_dialogs(WebKitWebView* view, GtkDesktopApp& app) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &app);
}

}  // namespace brenvar::gtk
