/*
 * Covers three steps of serving a file: turning a request path into a file under one folder,
 * choosing the content type from the extension, and answering 200 or 304 by entity tag. The path
 * test runs against a real temporary tree because symlinks and canonical paths need a file system.
 * The other tests pass names and bytes directly, so a file "changes" between two requests simply
 * by handing static_file_answer other bytes.
 */
#include "web/static_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace brenvar::server {
namespace {
namespace fs = std::filesystem;

class StaticFilesTest : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time out of each other's tree. Within
  // one process the name repeats, so TearDown must remove the tree: create_symlink throws when the
  // link is already there.
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("brenvar-static-" + std::to_string(::getpid()));
    fs::create_directories(base_ / "static/js/vendor");
    write(base_ / "static/js/app.js");
    write(base_ / "static/js/vendor/marked.min.js");
    write(base_ / "static/a b.css");
    write(base_ / "secret.json");  // beside the folder: must never be served
    // The link's own path lies inside static/ and only its target lies outside, so a check of the
    // path text alone would let it through.
    fs::create_symlink(base_ / "secret.json", base_ / "static/escape.js");
  }
  void TearDown() override { fs::remove_all(base_); }
  // The temporary stream closes at the end of the statement, so the byte is written before the
  // next step. It does not create folders; the directories must exist first, or the write fails
  // silently.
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
      // The expected side is made canonical too, since the temporary directory may itself be
      // reached through a symlink.
      EXPECT_EQ(*resolved, fs::canonical(base_ / "static" / row.expected));
    } else {
      // The streamed value is evaluated only when the expectation fails, which is exactly when
      // resolved holds a path to print.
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

// Returns the first match, or an empty string when the header is absent, so callers can't tell a
// missing header from an empty one.
std::string header(const HttpResponse& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers)
    if (iequals(key, name)) return value;
  return "";
}

TEST(StaticFileValidatorTest, ANameMatchesOnlyTheBytesItWasMadeFor) {
  const std::string tag = entity_tag_for("console.log(1);");
  EXPECT_EQ(tag, entity_tag_for("console.log(1);"));
  EXPECT_NE(tag, entity_tag_for("console.log(2);"));  // same size, new bytes
  EXPECT_NE(tag, entity_tag_for(""));
  // 32 characters between two quotes. The rows below cut by these numbers: substr(1, 32) drops
  // both quotes, while substr(0, 32) plus a quote keeps the opening quote and 31 characters, one
  // short of the real name.
  ASSERT_EQ(tag.size(), 34u);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');

  struct Row {
    // One entry per header line; a single entry may itself hold a comma-separated list.
    std::vector<std::string> values;
    bool matches;
  } rows[] = {
      {{tag}, true},
      {{"W/" + tag}, true},  // a weak form of ours: the weak comparison
      {{"\"other\", " + tag}, true},
      {{"\"other\",\t" + tag + " "}, true},
      {{"\"other\"", tag}, true},  // in a second header
      {{"*"}, true},
      {{}, false},
      {{""}, false},
      {{"\"other\""}, false},
      {{tag.substr(1, 32)}, false},        // unquoted
      {{tag.substr(0, 32) + "\""}, false},  // a prefix of ours
      {{"W/"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.values.empty() ? "(none)" : row.values.front());
    EXPECT_EQ(none_match_names(row.values, tag), row.matches);
  }
}

TEST(StaticFileValidatorTest, AnswersNotModifiedOnlyWhileTheFileIsUnchanged) {
  const std::string old_bytes = "body { color: red; }";
  const std::string new_bytes = "body { color: blue; }";

  auto first = static_file_answer("css/styles.css", old_bytes, {});
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, old_bytes);
  EXPECT_EQ(first.content_type, "text/css; charset=utf-8");
  // With no-cache a browser may store the copy but must ask again before using it, and that
  // request carries the tag back.
  EXPECT_EQ(header(first, "Cache-Control"), "no-cache");
  EXPECT_EQ(header(first, "X-Content-Type-Options"), "nosniff");
  const std::string tag = header(first, "ETag");
  // Stops here without a tag, since comparing two empty strings further down would pass and prove
  // nothing.
  ASSERT_FALSE(tag.empty());

  // The browser asks again with the name of what it holds: nothing is sent.
  auto again = static_file_answer("css/styles.css", old_bytes, {tag});
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  EXPECT_EQ(header(again, "ETag"), tag);
  EXPECT_EQ(header(again, "Cache-Control"), "no-cache");

  // The file changed since (a rebuild, an update): the new bytes go out.
  auto changed = static_file_answer("css/styles.css", new_bytes, {tag});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, new_bytes);
  EXPECT_NE(header(changed, "ETag"), tag);
}

}  // namespace
}  // namespace brenvar::server
