#include "web/static_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace brenvar::server {
namespace {
namespace fs = std::filesystem;

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("brenvar-static-" + std::to_string(::getpid()));
    fs::create_directories(base_ / "static/js/vendor");
    write(base_ / "static/js/app.js");
    write(base_ / "static/js/vendor/marked.min.js");
    write(base_ / "static/a b.css");
    write(base_ / "secret.json");  // beside the folder: must never be served
    fs::create_symlink(base_ / "secret.json", base_ / "static/escape.js");
  }
  void TearDown() override { fs::remove_all(base_); }
  static void write(const fs::path& file) { std::ofstream(file) << "x"; }

  fs::path base_;
};

TEST_F(StaticFilesTest, ServesFilesInsideTheFolderOnly) {
  struct Row {
    const char* relative;
    const char* expected;  // relative to static/, or nullptr for refused
  } rows[] = {
      {"js/app.js", "js/app.js"},
      {"js/vendor/marked.min.js", "js/vendor/marked.min.js"},
      {"a%20b.css", "a b.css"},
      {"../secret.json", nullptr},
      {"js/../../secret.json", nullptr},
      {"js/../app.js", nullptr},  // dot segments are refused, not resolved
      {"./js/app.js", nullptr},
      {"%2e%2e/secret.json", nullptr},
      {"%2e%2e%2fsecret.json", nullptr},
      {"%2E%2E%2Fsecret.json", nullptr},
      {"%252e%252e%252fsecret.json", nullptr},  // double encoding
      {"..%5csecret.json", nullptr},
      {"..\\secret.json", nullptr},
      {"%c0%ae%c0%ae/secret.json", nullptr},  // overlong UTF-8 dots
      {"%c0%af", nullptr},
      {"js/app.js;.png", nullptr},
      {"js/app.js%3b", nullptr},
      {"js/app.js#x", nullptr},
      {"js/app.js%23", nullptr},
      {"js/app.js?x=1", nullptr},
      {"js/app.js%3fx", nullptr},
      {"/etc/passwd", nullptr},
      {"%2fetc%2fpasswd", nullptr},
      {"js//app.js", nullptr},
      {"js/app.js%00.png", nullptr},
      {"js/app.js%", nullptr},
      {"js/app.js%4", nullptr},
      {"js/app.js%zz", nullptr},
      {"escape.js", nullptr},  // a symlink leading out of the folder
      {"js", nullptr},         // a directory
      {"missing.js", nullptr},
      {"", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.relative);
    auto resolved = resolve_static_path(base_ / "static", row.relative);
    if (row.expected) {
      ASSERT_TRUE(resolved.has_value());
      EXPECT_EQ(*resolved, fs::canonical(base_ / "static" / row.expected));
    } else {
      EXPECT_FALSE(resolved.has_value()) << *resolved;
    }
  }
  // A NUL byte in the raw text is refused as well as an encoded one.
  EXPECT_FALSE(resolve_static_path(base_ / "static", std::string("js/app.js\0.png", 14)));
}

TEST(ContentTypeTest, FollowsTheExtensionCaseInsensitively) {
  struct Row {
    const char* file;
    const char* type;
  } rows[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"style.CSS", "text/css; charset=utf-8"},
      {"zh-TW.json", "application/json; charset=utf-8"},
      {"icon.svg", "image/svg+xml"},
      {"icon.png", "image/png"},
      {"favicon.ico", "image/x-icon"},
      {"beep.mp3", "audio/mpeg"},
      {"font.woff2", "font/woff2"},
      {"README", "application/octet-stream"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(content_type_for(row.file), row.type);
  }
}

}  // namespace
}  // namespace brenvar::server
