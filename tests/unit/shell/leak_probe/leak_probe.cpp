// Built in the sanitizer build only, with the shell's own sanitizer settings
// and leak suppressions: proves those suppressions hide what the libraries
// keep and nothing our code leaks, even from inside a GLib callback, where
// every allocation has the main loop's frames under it.
//
//   leak_probe own      leaks a block of ours in an idle callback: reported
//   leak_probe library  leaks a block GLib allocated in the same callback: not
#include <glib.h>

#include <cstdio>
#include <cstring>

namespace {

// Read after the loop, so neither leak is optimised away; cleared before the
// leak check, so nothing but the leak itself is left pointing at the block.
void* volatile last_block = nullptr;

gboolean leak_in_idle_callback(gpointer) {
  last_block = new char[4096];
  return G_SOURCE_REMOVE;
}

gboolean library_block_in_idle_callback(gpointer) {
  last_block = g_strdup("kept by the library");
  return G_SOURCE_REMOVE;
}

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool own = argc == 2 && std::strcmp(argv[1], "own") == 0;
  const bool library = argc == 2 && std::strcmp(argv[1], "library") == 0;
  if (!own && !library) {
    std::fprintf(stderr, "usage: leak_probe own|library\n");
    return 2;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_idle_add(own ? leak_in_idle_callback : library_block_in_idle_callback, nullptr);
  g_idle_add(quit, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  std::printf("planted a block at %s\n", last_block ? "an address" : "nowhere");
  last_block = nullptr;
  return 0;
}
