// The shell's compiled-in identity and window.
#pragma once

#include <string_view>

#include "common/version.hpp"

namespace brenvar::config {

inline constexpr std::string_view kProductName = "MCP Brenvar";
inline constexpr std::string_view kVersion = brenvar::kVersion;
inline constexpr std::string_view kPackageName = "mcp-brenvar-desktop";
inline constexpr std::string_view kIdentifier = "dev.brenvar.desktop";

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = "MCP Brenvar";
  int width = 1200;
  int height = 800;
  int min_width = 800;
  int min_height = 600;
  bool centered = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool visible = true;
  bool focused = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool drag_drop = true;
  // Painted by the window and the web view before any page has drawn, so the
  // first frame is the page theme's background rather than white. Keep it
  // equal to --bg-primary in web/static/css/styles.css (a unit test checks).
  std::string_view background = "#1e1e1e";
};

inline constexpr WindowConfig kMainWindow{};

// Development builds (-DBRENVAR_SHELL_DEV_START=ON) open the backend directly
// instead of the embedded loading page.
inline constexpr std::string_view kDevelopmentStartUrl = "http://127.0.0.1:8765/";

// The window icon: 32 x 32 pixels, 4 bytes each.
inline constexpr int kIconSize = 32;
inline constexpr std::size_t kIconBytes = kIconSize * kIconSize * 4;

}  // namespace brenvar::config
