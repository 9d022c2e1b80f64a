// The benchmark's eyes inside a window, loaded with LD_PRELOAD into the shell
// and into the bare window alike, so neither program carries benchmark code.
// Every user content manager the program makes gets the probe script
// ($BRENVAR_PROBE_SCRIPT) and a message handler through which the page
// reports what it saw and asks for its next command. Reports travel as lines
// over a loopback connection to the benchmark
// ($BRENVAR_PROBE_PORT), each carrying the time it reached this process;
// commands come through a file ($BRENVAR_PROBE_COMMANDS).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

int probe_socket = -1;
std::size_t commands_taken = 0;  // lines of the command file already handed out
// Lines said before the connection, sent once it is made.
std::vector<std::string>& early_lines() {
  static std::vector<std::string> lines;
  return lines;
}
void send_line(const std::string& line) {
  if (probe_socket < 0) {
    early_lines().push_back(line);
    return;
  }
  std::string framed = line + "\n";
  for (std::size_t sent = 0; sent < framed.size();) {
    ssize_t n = write(probe_socket, framed.data() + sent, framed.size() - sent);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// The benchmark appends commands to a file, one a line; the page asks for
// the next one whenever it is idle. The lines there before this window
// connected are not for it.
std::vector<std::string> command_lines() {
  std::vector<std::string> lines;
  const char* path = std::getenv("BRENVAR_PROBE_COMMANDS");
  gchar* text = nullptr;
  if (path == nullptr || !g_file_get_contents(path, &text, nullptr, nullptr)) return lines;
  std::string all(text);
  g_free(text);
  for (std::size_t from = 0, end; (end = all.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(all.substr(from, end - from));
  return lines;
}

void connect_once() {
  static bool tried = false;
  if (tried) return;
  tried = true;
  const char* port = std::getenv("BRENVAR_PROBE_PORT");
  if (port == nullptr) return;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return;
  }
  probe_socket = fd;
  send_line("hello " + std::to_string(getpid()));
  for (const auto& line : early_lines()) send_line(line);
  early_lines().clear();
  commands_taken = command_lines().size();
}

// The program's own start, for the cold call's breakdown: a mark at a moment
// of the native side (wall-clock ms), told like a page's report.
void mark(const std::string& what) {
  if (std::getenv("BRENVAR_PROBE_PORT") == nullptr) return;
  const gint64 now = g_get_real_time();
  std::string escaped;
  for (char c : what) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  send_line(std::to_string(now) + " {\"kind\":\"native\",\"what\":\"" + escaped +
            "\",\"at\":" + std::to_string(static_cast<double>(now) / 1000.0) + "}");
}

template <typename Function>
Function real_function(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static const char* const names[] = {"load started", "load redirected", "load committed", "load finished"};
  const char* uri = webkit_web_view_get_uri(view);
  std::string where = uri ? uri : "";
  if (where.size() > 40) where.resize(40);
  mark(std::string(names[event]) + " " + where);
}

gboolean on_probe_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer) {
  gchar* text = jsc_value_to_string(value);
  std::string message = text != nullptr ? text : "";
  g_free(text);
  if (message == "next") {
    const auto lines = command_lines();
    const std::string command = commands_taken < lines.size() ? lines[commands_taken++] : std::string();
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), command.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }
  send_line(std::to_string(g_get_real_time()) + " " + message);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

std::string probe_script() {
  const char* path = std::getenv("BRENVAR_PROBE_SCRIPT");
  gchar* text = nullptr;
  if (path == nullptr || !g_file_get_contents(path, &text, nullptr, nullptr)) return {};
  std::string script(text);
  g_free(text);
  return script;
}

__attribute__((constructor)) void keep_helpers_clean() {
  // WebKit's own processes need none of this.
  unsetenv("LD_PRELOAD");
  mark("libraries loaded");
}

}  // namespace

extern "C" gboolean gtk_init_check(int* argc, char*** argv) {
  static auto real = real_function<gboolean (*)(int*, char***)>("gtk_init_check");
  mark("gtk_init_check");
  const gboolean done = real(argc, argv);
  mark("gtk_init_check done");
  return done;
}

extern "C" WebKitWebContext* webkit_web_context_new_with_website_data_manager(WebKitWebsiteDataManager* data) {
  static auto real = real_function<WebKitWebContext* (*)(WebKitWebsiteDataManager*)>(
      "webkit_web_context_new_with_website_data_manager");
  mark("web context");
  return real(data);
}

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static auto real = real_function<void (*)(WebKitWebView*, const gchar*)>("webkit_web_view_load_uri");
  std::string where = uri ? uri : "";
  if (where.size() > 40) where.resize(40);
  if (g_object_get_data(G_OBJECT(view), "brenvar-probe-watched") == nullptr) {
    g_object_set_data(G_OBJECT(view), "brenvar-probe-watched", view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  mark("load_uri " + where);
  real(view, uri);
  mark("load_uri returned");
}

extern "C" void gtk_widget_show_all(GtkWidget* widget) {
  static auto real = real_function<void (*)(GtkWidget*)>("gtk_widget_show_all");
  mark("show_all");
  real(widget);
  mark("show_all done");
}

extern "C" void gtk_main() {
  static auto real = real_function<void (*)()>("gtk_main");
  mark("main loop");
  real();
}

extern "C" WebKitUserContentManager* webkit_user_content_manager_new() {
  using Make = WebKitUserContentManager* (*)();
  static auto real = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "webkit_user_content_manager_new"));
  mark("content manager");
  WebKitUserContentManager* manager = real();
  const std::string script = probe_script();
  if (script.empty()) return manager;
  connect_once();
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "brenvarProbe", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::brenvarProbe",
                   G_CALLBACK(on_probe_message), nullptr);
  return manager;
}
