// What the set-up step does once the window exists: the lines it prints and
// where, if anywhere, it sends the window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvar {

inline constexpr std::string_view kStartLine = "正在啟動 MCP Brenvar 桌面應用程式...";
inline constexpr std::string_view kSetupDoneLine = "MCP Brenvar 桌面應用程式已完成初始化";
inline constexpr std::string_view kRunFailurePrefix = "執行 MCP Brenvar 桌面應用程式時發生錯誤: ";

struct SetupPlan {
  std::vector<std::string> lines;
  std::optional<std::string> navigate_to;
};

// `web_url` is MCP_WEB_URL as read (nullopt when absent or not UTF-8). Only an
// absolute http or https address is navigated to; anything else (empty, a
// bare host, a relative path) is left to the loading page, which falls back
// to the default address.
SetupPlan plan_setup(const std::optional<std::string>& web_url);

bool is_absolute_web_url(std::string_view value);

}  // namespace brenvar
