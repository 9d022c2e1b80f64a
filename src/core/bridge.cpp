/*
 * Takes a page's JSON message through a fixed order of gates: handle() parses it, checks the main
 * frame's origin, then deals with a close request or passes the command to run(). run() offers it
 * to the shell commands first, then asks the permission table, and sends what is allowed to
 * run_event() or run_platform(), which call on the host. Refusals come back as BridgeError values.
 * The host is held by reference and must outlive the bridge.
 */
#include "core/bridge.hpp"

#include <glib.h>

#include <cctype>
#include <memory>

#include "core/app_config.hpp"
#include "core/dialog_labels.hpp"
#include "core/link_rule.hpp"
#include "core/origin_policy.hpp"
#include "core/permissions.hpp"

namespace brenvar {

namespace {

using nlohmann::json;

constexpr std::string_view kOriginRefusal =
    "the page's origin is not one the window admits (the shell's own pages and the "
    "backend's own address; other local services open in the default browser)";

// Event names travel back into page script as data only, but a sane name
// keeps logs and listeners readable.
bool valid_event_name(const json& value) {
  if (!value.is_string()) return false;
  const auto& name = value.get_ref<const std::string&>();
  if (name.empty() || name.size() > 256) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '_' || c == ':' || c == '/' || c == '.')) return false;
  }
  return true;
}

}  // namespace

Bridge::Bridge(const AppState& state, EnvReader backend_url, LinePrinter print_line,
               PlatformHost& host, bool devtools_enabled)
    : shell_{state, std::move(backend_url), std::move(print_line)},
      host_(host),
      devtools_enabled_(devtools_enabled) {}

CommandResult Bridge::handle(std::string_view message) {
  // Text that is not JSON yields a discarded value instead of an exception. is_object() is false
  // for it, so from an admitted page it ends as the malformed-message error.
  const json request = json::parse(message, nullptr, /*allow_exceptions=*/false);
  const bool is_command = request.is_object() && request.contains("cmd") && request["cmd"].is_string();
  const std::string command = is_command ? request["cmd"].get<std::string>() : "";
  // What the page says about itself is not trusted: the engine's record of the
  // main frame decides, at every call.
  if (!origin_admitted(host_.main_frame_url(), window_backend_url(shell_.backend_url()))) {
    // This check stands before the close and malformed-message branches, so a page of a refused
    // origin cannot even close the window. A message without a command is reported here under the
    // name "close", a malformed one included.
    return BridgeError::not_permitted(is_command ? command : "close", kOriginRefusal);
  }
  if (request.is_object() && request.value("close", false) == true) {
    host_.close_window();
    return json(nullptr);
  }
  if (!is_command) {
    return BridgeError{BridgeError::Kind::InvalidArgument,
                       "malformed bridge message: expected {\"cmd\": name, \"args\": object}"};
  }
  const json args = request.contains("args") ? request["args"] : json::object();
  return run(command, args);
}

CommandResult Bridge::run(const std::string& command, const json& args) {
  // The shell commands answer before the permission table is asked, so the table decides just for
  // the commands they leave open. Past the switch, a command is known and allowed.
  if (auto result = run_shell_command(command, args, shell_)) return *result;
  switch (command_access(config::kMainWindow.label, command)) {
    case CommandAccess::Unknown:
      return BridgeError::unknown_command(command);
    case CommandAccess::Refused:
      return BridgeError::not_permitted(
          command, "the window's permission table does not allow it (no command may change the window)");
    case CommandAccess::Allowed:
      break;
  }
  if (command.starts_with("event:")) return run_event(command, args);
  return run_platform(command, args);
}

CommandResult Bridge::run_event(const std::string& command, const json& args) {
  // A null pointer stands both for args that are no object and for a missing key. Past the next
  // line args is known to be an object, and the later contains() and operator[] calls rely on
  // that.
  const json* event = args.is_object() && args.contains("event") ? &args["event"] : nullptr;
  if (event == nullptr) return BridgeError::missing_argument(command, "event", "an event name");
  if (!valid_event_name(*event)) {
    return BridgeError::wrong_argument_type(
        command, "event", "a non-empty name of letters, digits and - _ : / .");
  }
  const std::string name = event->get<std::string>();
  const json payload = args.contains("payload") ? args["payload"] : json(nullptr);
  // Ids count up from 1 for each bridge, and no list of listeners is kept here: unlisten accepts
  // any integer, even one that was never handed out.
  if (command == "event:listen") return json(next_listener_id_++);
  if (command == "event:unlisten") {
    if (!args.contains("id")) return BridgeError::missing_argument(command, "id", "a listener id");
    if (!args["id"].is_number_integer()) {
      return BridgeError::wrong_argument_type(command, "id", "a listener id (an integer)");
    }
    return json(nullptr);
  }
  if (command == "event:emit_to") {
    if (!args.contains("target")) return BridgeError::missing_argument(command, "target", "a window label");
    if (!args["target"].is_string()) return BridgeError::wrong_argument_type(command, "target", "a window label");
    // Only one window exists; an event for another label has nobody to hear it.
    if (args["target"] != config::kMainWindow.label) return json(nullptr);
  }
  // Reached by emit_to for the main window and by allowed event: commands other than listen and
  // unlisten. A payload that was left out arrives as null.
  host_.deliver_event(name, payload);
  return json(nullptr);
}

CommandResult Bridge::run_platform(const std::string& command, const json& args) {
  if (command == "app:version") return json(config::kVersion);
  if (command == "app:name") return json(config::kProductName);
  if (command == "app:identifier") return json(config::kIdentifier);
  if (command == "window:toggle_maximize") {
    host_.toggle_maximize();
    return json(nullptr);
  }
  if (command == "webview:toggle_devtools") {
    if (!devtools_enabled_) {
      return BridgeError::failed(command, "developer tools are off; start the shell with BRENVAR_DEVTOOLS=1");
    }
    host_.toggle_devtools();
    return json(nullptr);
  }
  if (command == "opener:open_url") {
    if (!args.is_object() || !args.contains("url")) return BridgeError::missing_argument(command, "url", "a text");
    if (!args["url"].is_string()) return BridgeError::wrong_argument_type(command, "url", "a text");
    const std::string url = args["url"].get<std::string>();
    // The link rule comes before the host sees the URL, so a refused scheme gives not_permitted,
    // while a permitted link that the system cannot open gives failed.
    if (!link_may_open(url)) {
      return BridgeError::not_permitted(command, "only mailto:, tel:, http: and https: links are opened");
    }
    if (!host_.open_external(url)) return BridgeError::failed(command, "the system found no handler for it");
    return json(nullptr);
  }
  if (command == "app:set_language") {
    constexpr const char* kExpected = "a language tag (zh-TW, zh-CN or en)";
    if (!args.is_object() || !args.contains("language")) return BridgeError::missing_argument(command, "language", kExpected);
    if (!args["language"].is_string()) return BridgeError::wrong_argument_type(command, "language", kExpected);
    // A text that names no supported language gets the same error as a value of the wrong type.
    // Host and page both receive the reduced form: "zh-Hant-HK" is set and returned as "zh-TW".
    auto language = page_language_of(args["language"].get<std::string>());
    if (!language) return BridgeError::wrong_argument_type(command, "language", kExpected);
    host_.set_page_language(*language);
    return json(*language);
  }
  if (command == "clipboard:read_image") return read_clipboard_image(command, args);
  // Commands not named above go to the host. When it has no answer either, even a command the
  // table allows ends as unknown.
  if (auto answer = host_.query(command)) return *answer;
  return BridgeError::unknown_command(command);
}

// The page's engine hands it no file for a picture another program copied:
// the platform reads it, and the page hears it as a "clipboard-image" event
// carrying the page's own request id, the picture's type and its bytes in
// Base64 (both null when the clipboard holds no picture).
CommandResult Bridge::read_clipboard_image(const std::string& command, const json& args) {
  if (!args.is_object() || !args.contains("id")) return BridgeError::missing_argument(command, "id", "a request id");
  if (!args["id"].is_number_integer()) return BridgeError::wrong_argument_type(command, "id", "a request id (an integer)");
  // The lambda copies the id, because args belongs to the call in progress and may be gone when
  // the platform answers. It refers to the host and not to the bridge, so the host must live until
  // then.
  host_.read_clipboard_image([&host = host_, id = args["id"]](std::optional<ClipboardImage> image) {
    json payload{{"id", id}, {"type", nullptr}, {"data", nullptr}};
    if (image) {
      std::unique_ptr<gchar, decltype(&g_free)> data(
          g_base64_encode(reinterpret_cast<const guchar*>(image->bytes.data()), image->bytes.size()), &g_free);
      payload["type"] = image->type;
      payload["data"] = data.get();
    }
    host.deliver_event("clipboard-image", payload);
  });
  return json(nullptr);
}

}  // namespace brenvar
