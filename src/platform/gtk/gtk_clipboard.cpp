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

// PNG as the owner wrote it, byte for byte; any other picture type GTK can
// read is converted to PNG.
void on_png(GtkClipboard* clipboard, GtkSelectionData* selection, gpointer data) {
  const gint length = gtk_selection_data_get_length(selection);
  if (length <= 0) {
    gtk_clipboard_request_image(clipboard, on_pixbuf, data);
    return;
  }
  std::unique_ptr<ClipboardRead> read(static_cast<ClipboardRead*>(data));
  const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(selection));
  read->done(ClipboardImage{"image/png", std::string(bytes, static_cast<std::size_t>(length))});
}

}  // namespace

void GtkDesktopApp::read_clipboard_image(ClipboardImageReader done) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string("image/png"), on_png,
                                 new ClipboardRead{std::move(done)});
}

}  // namespace brenvar::gtk
