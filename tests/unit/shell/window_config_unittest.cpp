// The window's own background must match the page theme, or the frames before
// the first page paint (and every resize gap) show a different colour.
#include "core/app_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace brenvar {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

TEST(WindowBackground, IsThePageThemeBackground) {
  std::ifstream file(std::string(BRENVAR_SHELL_ASSET_DIR) + "/css/styles.css");
  ASSERT_TRUE(file) << "css/styles.css not found under " << BRENVAR_SHELL_ASSET_DIR;
  std::stringstream css;
  css << file.rdbuf();
  const std::string text = css.str();
  std::smatch match;
  ASSERT_TRUE(std::regex_search(text, match, std::regex(R"(--bg-primary\s*:\s*(#[0-9a-fA-F]{6}))")))
      << "styles.css declares no --bg-primary colour as #rrggbb";
  EXPECT_EQ(lower(match[1].str()), lower(std::string(config::kMainWindow.background)));
}

}  // namespace
}  // namespace brenvar
