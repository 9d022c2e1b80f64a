// Built into the shell of the sanitizer build only. GTK, GLib and WebKit keep
// caches for the life of the process that LeakSanitizer would report at
// exit: they are not ours to free, and the report would land on the standard
// error of whoever started the window, an agent's MCP log among them.
// ASAN_OPTIONS set in the environment still overrides this.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
