// The native end of window.__BRENVAR__: a reply handler in an isolated script
// world, reached only by the top-frame script of that world on admitted pages.
#include <string>
#include <vector>

#include "platform/bridge_scripts.hpp"
#include "platform/gtk/gtk_compat.hpp"
#include "platform/gtk/gtk_desktop_app.hpp"

namespace brenvar::gtk {

namespace {

// Passes each message from the bridge script to the app's bridge function and answers with JSON or
// an error text. install_script_bridge prepares both ends: the handler and a script in the
// isolated world, and a second script in the page's own world, both scripts limited to patterns
// derived from the backend's address.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  const auto& app = *static_cast<const GtkDesktopApp*>(data);
  // Exceptions stop here and become the page's rejection.
  try {
    if (!app.bridge()) {
      reply_with_error(reply, "the desktop shell is still starting; try again in a moment");
      return TRUE;
    }
    const CommandResult result = app.bridge()(message_text(value));
    if (const auto* error = std::get_if<BridgeError>(&result)) {
      reply_with_error(reply, error->message);
    } else {
      const auto& answer = std::get<nlohmann::json>(result);
      // Invalid UTF-8 in an answer becomes U+FFFD; the default error handler would throw and turn
      // the whole answer into an error.
      reply_with_json(reply, value, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
  } catch (const std::exception& error) {
    reply_with_error(reply, std::string("the desktop shell failed to answer: ") + error.what());
  }
  return TRUE;
}

void add_script(WebKitUserContentManager* manager, std::string_view source, const char* world,
                const std::vector<std::string>& patterns) {
  std::vector<const char*> allowed;
  for (const auto& pattern : patterns) allowed.push_back(pattern.c_str());
  // The list is read up to a null. Its entries borrow their text from patterns, which must stay
  // alive through the call below.
  allowed.push_back(nullptr);
  WebKitUserScript* script = top_frame_script(source, world, allowed.data());
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

void install_script_bridge(WebKitUserContentManager* manager, GtkDesktopApp& app) {
  register_reply_handler(manager, kBridgeHandlerName, kBridgeWorldName);
  // The detail after :: limits the signal to messages for this one handler.
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_bridge_message), &app);
  const auto patterns = bridge_script_patterns(app.backend_url());
  add_script(manager, isolated_world_script(), kBridgeWorldName, patterns);
  // A null world name stands for the page's own world.
  add_script(manager, page_world_script(), nullptr, patterns);
}

}  // namespace brenvar::gtk
