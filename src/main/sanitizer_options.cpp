// Built into the shell of the sanitizer build only.
//
// Leak detection stays off by default: a leak report would land on the
// standard error of whoever started the window, an agent's MCP log among
// them. Tests turn it on through ASAN_OPTIONS, and then only leaks of our own
// code count: GTK, GLib, WebKit and the libraries under them keep caches for
// the life of the process that they never free, and every allocation made
// through them (g_malloc, GObject, fontconfig, Mesa) is theirs to keep.
//
// A suppression matches a library anywhere in an allocation's stack, and
// everything our code does in the window runs in a callback with GLib's main
// loop under it. So an allocation keeps two frames only, the allocator and
// its caller: a library's block is the library's when the library itself
// asked for it, and a block our code asked for is reported whoever called
// our code. (For more frames in a report, set malloc_context_size in
// ASAN_OPTIONS, which also widens the suppressions to the whole stack again.)
// tests/unit/shell/leak_probe plants one of each.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:malloc_context_size=2"; }

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libgmodule-2.0.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libgdk_pixbuf-2.0.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libsoup-3.0.so\n"
         "leak:libfontconfig.so\n"
         "leak:libfreetype.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libpango\n"
         "leak:libcairo\n"
         "leak:libatk\n"
         "leak:libatspi.so\n"
         "leak:libdbus-1.so\n"
         "leak:libX11.so\n"
         "leak:libxkbcommon.so\n"
         "leak:libEGL\n"
         "leak:libGL\n"
         "leak:libgbm.so\n"
         "leak:libgallium\n"
         "leak:libLLVM\n"
         "leak:_dri.so\n"
         "leak:libglapi.so\n"
         "leak:libepoxy.so\n"
         "leak:libgst\n"
         "leak:libicuuc.so\n"
         "leak:libxml2.so\n"
         "leak:libenchant-2.so\n"
         "leak:libsecret-1.so\n"
         "leak:libgvfs\n"
         "leak:libdconfsettings.so\n"
         "leak:libpixbufloader\n";
}
