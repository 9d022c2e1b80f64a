/*
 * Decides whether a platform command may run by looking it up in a constant table of groups, each
 * with the names it allows. command_access splits the command into group and name, finds the
 * group's row, then checks the window label and last the name. permission_table hands out the same
 * rows, so what a caller lists and what is enforced cannot differ. Nothing here changes at run
 * time, so calls may come in any order.
 */
#include "core/permissions.hpp"

#include <array>

#include "core/app_config.hpp"

namespace brenvar {

namespace {

using namespace std::string_view_literals;

constexpr std::array kApp = {"version"sv, "name"sv, "platform_version"sv, "identifier"sv,
                             "bundle_type"sv, "register_listener"sv, "remove_listener"sv,
                             "set_language"sv};
constexpr std::array kEvent = {"listen"sv, "unlisten"sv, "emit"sv, "emit_to"sv};
constexpr std::array kImage = {"new"sv, "from_bytes"sv, "from_path"sv, "rgba"sv, "size"sv};
constexpr std::array kMenu = {
    "new"sv,         "create_default"sv, "append"sv,         "prepend"sv,
    "insert"sv,      "remove"sv,         "remove_at"sv,      "items"sv,
    "get"sv,         "popup"sv,          "text"sv,           "set_text"sv,
    "is_enabled"sv,  "set_enabled"sv,    "is_checked"sv,     "set_checked"sv,
    "set_accelerator"sv, "set_icon"sv,   "set_as_app_menu"sv, "set_as_window_menu"sv,
    "set_as_app_window_menu"sv, "set_as_app_help_menu"sv};
constexpr std::array kPath = {"resolve"sv, "resolve_directory"sv, "normalize"sv, "join"sv,
                              "dirname"sv, "extname"sv,           "basename"sv,  "is_absolute"sv};
constexpr std::array kResources = {"close"sv};
constexpr std::array kTray = {"new"sv,          "get_by_id"sv,         "remove_by_id"sv,
                              "set_icon"sv,     "set_icon_as_template"sv, "set_menu"sv,
                              "set_tooltip"sv,  "set_title"sv,         "set_visible"sv,
                              "set_temp_dir_path"sv, "set_show_menu_on_left_click"sv};
constexpr std::array kWebview = {"get_all"sv, "position"sv, "size"sv, "toggle_devtools"sv};
constexpr std::array kWindow = {
    "get_all"sv,         "scale_factor"sv,    "inner_position"sv,  "outer_position"sv,
    "inner_size"sv,      "outer_size"sv,      "is_fullscreen"sv,   "is_minimized"sv,
    "is_maximized"sv,    "is_focused"sv,      "is_decorated"sv,    "is_resizable"sv,
    "is_maximizable"sv,  "is_minimizable"sv,  "is_closable"sv,     "is_visible"sv,
    "is_enabled"sv,      "title"sv,           "current_monitor"sv, "primary_monitor"sv,
    "available_monitors"sv, "monitor_from_point"sv, "cursor_position"sv, "theme"sv,
    "is_always_on_top"sv, "toggle_maximize"sv};
constexpr std::array kOpener = {"open_url"sv};
constexpr std::array kClipboard = {"read_image"sv};

// The rows hold spans over the arrays above, whose static storage keeps them valid for the whole
// run. Keep the 11 equal to the number of rows: a larger size would add rows with an empty group,
// and ":x" would then be Refused instead of Unknown.
constexpr std::array<PermissionGroup, 11> kTable{{
    {"app", "application", kApp},
    {"event", "events", kEvent},
    {"image", "images", kImage},
    {"menu", "menus", kMenu},
    {"path", "paths", kPath},
    {"resources", "resources", kResources},
    {"tray", "tray", kTray},
    {"webview", "webviews", kWebview},
    {"window", "windows", kWindow},
    {"opener", "link opening", kOpener},
    {"clipboard", "clipboard", kClipboard},
}};

}  // namespace

std::span<const PermissionGroup> permission_table() { return kTable; }

CommandAccess command_access(std::string_view window_label, std::string_view command) {
  // Only the first colon splits: "window:a:b" has the name "a:b", which no list holds, so it is
  // Refused.
  const auto colon = command.find(':');
  if (colon == std::string_view::npos) return CommandAccess::Unknown;
  const std::string_view group = command.substr(0, colon);
  const std::string_view name = command.substr(colon + 1);
  for (const auto& entry : kTable) {
    if (entry.group != group) continue;
    // Checked after the group matched, so a group without a row is Unknown for every window, while
    // "window:title" asked under another label is Refused.
    if (window_label != config::kMainWindow.label) return CommandAccess::Refused;
    for (auto allowed : entry.allowed) {
      // The whole name must match, case included: "event:listen" is Allowed, "event:Listen" is
      // Refused.
      if (allowed == name) return CommandAccess::Allowed;
    }
    return CommandAccess::Refused;
  }
  return CommandAccess::Unknown;
}

}  // namespace brenvar
