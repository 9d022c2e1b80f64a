// Native file drags over the view, delivered to the page as drag-over,
// drag-leave and drag-drop events with full paths. The engine preloads the
// dragged data, so the paths arrive with the first motion; every handler
// returns FALSE so the page's own HTML5 drag events still fire.
#include <gtk/gtk.h>

#include <vector>

#include "platform/gtk/gtk_desktop_app.hpp"

namespace brenvar::gtk {

namespace {

struct DragState {
  GtkDesktopApp* app = nullptr;
  std::vector<std::string> paths;
  gint x = 0;
  gint y = 0;
  bool dropped = false;  // the engine fetches the data once more for the drop itself
  guint pending_leave = 0;
};

nlohmann::json payload(const DragState& state, gint x, gint y) {
  return {{"paths", state.paths}, {"position", {{"x", x}, {"y", y}}}};
}

void cancel_leave(DragState& state) {
  if (state.pending_leave != 0) g_source_remove(state.pending_leave);
  state.pending_leave = 0;
}

std::string path_of(const char* uri) {
  std::unique_ptr<char, decltype(&g_free)> file(g_filename_from_uri(uri, nullptr, nullptr), &g_free);
  if (!file) return {};
  std::unique_ptr<char, decltype(&g_free)> text(g_filename_display_name(file.get()), &g_free);
  return text.get();
}

void on_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                      guint, gpointer user) {
  auto& state = *static_cast<DragState*>(user);
  if (state.dropped) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  std::vector<std::string> paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    if (std::string path = path_of(*uri); !path.empty()) paths.push_back(std::move(path));
  }
  g_strfreev(uris);
  // The first motion comes before the data: tell the page the paths as soon
  // as they are known.
  if (paths != state.paths) {
    state.paths = std::move(paths);
    state.app->deliver_event("drag-over", payload(state, state.x, state.y));
  }
}

gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer user) {
  auto& state = *static_cast<DragState*>(user);
  cancel_leave(state);
  state.dropped = false;
  state.x = x;
  state.y = y;
  state.app->deliver_event("drag-over", payload(state, x, y));
  return FALSE;
}

gboolean deliver_leave(gpointer user) {
  auto& state = *static_cast<DragState*>(user);
  state.pending_leave = 0;
  state.paths.clear();
  state.app->deliver_event("drag-leave", nullptr);
  return G_SOURCE_REMOVE;
}

// GTK sends a leave just before every drop: wait a turn to see which it is.
void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer user) {
  auto& state = *static_cast<DragState*>(user);
  cancel_leave(state);
  state.pending_leave = g_idle_add(deliver_leave, &state);
}

gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer user) {
  auto& state = *static_cast<DragState*>(user);
  cancel_leave(state);
  state.app->deliver_event("drag-drop", payload(state, x, y));
  state.paths.clear();
  state.dropped = true;
  return FALSE;
}

void free_state(gpointer user) {
  auto* state = static_cast<DragState*>(user);
  cancel_leave(*state);
  delete state;
}

}  // namespace

void install_drag_events(WebKitWebView* view, GtkDesktopApp& app) {
  auto* state = new DragState{&app, {}, 0, 0, false, 0};
  g_object_set_data_full(G_OBJECT(view), "brenvar-drag-state", state, free_state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), state);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
}

}  // namespace brenvar::gtk
