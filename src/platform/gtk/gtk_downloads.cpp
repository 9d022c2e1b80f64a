// Files the page hands over as downloads (its exports): each is saved in the
// user's download folder under a name nothing else holds, and the page hears
// where it went, or why it did not, as a "download-done" event for the
// address it started.
#include <glib/gstdio.h>

#include "core/download_file.hpp"
#include "platform/gtk/gtk_compat.hpp"
#include "platform/gtk/gtk_desktop_app.hpp"

namespace brenvar::gtk {

namespace {

struct DownloadState {
  GtkDesktopApp* app = nullptr;
  std::string url;
  std::string path;  // the file made for it, once chosen
  bool reported = false;
};

// One outcome per download: the engine ends a failed one with "failed" and
// then "finished".
void report(DownloadState& state, nlohmann::json outcome) {
  if (state.reported) return;
  state.reported = true;
  outcome["url"] = state.url;
  state.app->deliver_event("download-done", outcome);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto& state = *static_cast<DownloadState*>(data);
  auto file = create_download_file(state.app->download_folder(), suggested ? suggested : "");
  if (const auto* error = std::get_if<DownloadFileError>(&file)) {
    report(state, {{"ok", false}, {"reason", "folder"}, {"folder", error->folder}, {"detail", error->reason}});
    webkit_download_cancel(download);
    return TRUE;
  }
  state.path = std::get<std::string>(file);
  // The empty file is ours, made for this download.
  webkit_download_set_allow_overwrite(download, TRUE);
  set_download_destination(download, state.path);
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto& state = *static_cast<DownloadState*>(data);
  // What was written of it is of no use to anyone.
  if (!state.path.empty()) g_remove(state.path.c_str());
  report(state, {{"ok", false}, {"reason", "failed"}, {"detail", error ? error->message : ""}});
}

void on_finished(WebKitDownload*, gpointer data) {
  auto& state = *static_cast<DownloadState*>(data);
  report(state, {{"ok", true}, {"path", state.path}});
}

void free_download_state(gpointer data) { delete static_cast<DownloadState*>(data); }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* state = new DownloadState;
  state->app = static_cast<GtkDesktopApp*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  state->url = uri ? uri : "";
  g_object_set_data_full(G_OBJECT(download), "brenvar-download", state, free_download_state);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace

void install_downloads(WebKitWebContext* context, GtkDesktopApp& app) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace brenvar::gtk
