// The picture on the system clipboard, read for the page: the engine hands a
// paste no file for a picture another program copied (a screenshot tool, an
// image viewer), only for copied files.
#include <gtk/gtk.h>

#include <memory>

#include "platform/gtk/gtk_desktop_app.hpp"

namespace brenvar::gtk {

namespace {

struct ClipboardRead {
  ClipboardImageReader done;
};

void on_pixbuf(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
  gchar* buffer = nullptr;
  gsize size = 0;
  if (pixbuf == nullptr || !gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
    read->done(std::nullopt);
    return;
  }
  ClipboardImage image{"image/png", std::string(buffer, size)};
  g_free(buffer);
  read->done(std::move(image));
}

void on_png(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
  std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
  const gint length = gtk_selection_data_get_length(selection);
  if (length <= 0) {
    read->done(std::nullopt);
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(selection));
  read->done(ClipboardImage{"image/png", std::string(bytes, static_cast<std::size_t>(length))});
}

// Asked by what the owner offers: some owners answer any request with their
// data, text included. PNG is taken as the owner wrote it, byte for byte;
// any other picture type GTK can read is converted to PNG.
void on_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer data) {
  const GdkAtom png = gdk_atom_intern_static_string("image/png");
  for (gint i = 0; i < count; ++i) {
    if (targets[i] == png) {
      gtk_clipboard_request_contents(clipboard, png, on_png, data);
      return;
    }
  }
  if (targets != nullptr && gtk_targets_include_image(targets, count, FALSE)) {
    gtk_clipboard_request_image(clipboard, on_pixbuf, data);
    return;
  }
  std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
  read->done(std::nullopt);
}

}  // namespace

void GtkDesktopApp::read_clipboard_image(ClipboardImageReader done) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_targets(clipboard, on_targets, new ClipboardRead{std::move(done)});
}

}  // namespace brenvar::gtk
