// Where a download the page starts is saved: the folder the desktop names,
// a name that cannot leave it, and never a file that is already there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "core/download_file.hpp"
#include "core/download_folder.hpp"
#include "support/test_folder.hpp"

namespace brenvar {
namespace {

using server::testing::TestFolder;

TEST(DownloadFolder, TheVariableThenTheUserDirsFileThenDownloadsInHome) {
  constexpr const char* kDirs =
      "# written by the desktop\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  struct Case {
    const char* title;
    std::optional<std::string> variable;
    std::optional<std::string> user_dirs;
    const char* expected;
  } cases[] = {
      {"the variable wins", "/data/in", kDirs, "/data/in"},
      {"a relative variable is no folder", "Downloads", kDirs, "/home/ana/Téléchargements"},
      {"an empty variable is no folder", "", kDirs, "/home/ana/Téléchargements"},
      {"user-dirs.dirs, $HOME expanded", std::nullopt, kDirs, "/home/ana/Téléchargements"},
      {"an absolute entry", std::nullopt, "XDG_DOWNLOAD_DIR=\"/srv/incoming/\"", "/srv/incoming"},
      {"the last line wins", std::nullopt, "XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/home/ana/b"},
      {"spaces around =, an escaped quote", std::nullopt, "  XDG_DOWNLOAD_DIR = \"$HOME/my \\\"dl\\\"\"", "/home/ana/my \"dl\""},
      {"$HOME alone is the home folder", std::nullopt, "XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/ana"},
      // Forms the desktop does not read leave the default.
      {"unquoted", std::nullopt, "XDG_DOWNLOAD_DIR=$HOME/x", "/home/ana/Downloads"},
      {"relative", std::nullopt, "XDG_DOWNLOAD_DIR=\"x/y\"", "/home/ana/Downloads"},
      {"another variable", std::nullopt, "XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"", "/home/ana/Downloads"},
      {"unclosed quote", std::nullopt, "XDG_DOWNLOAD_DIR=\"/x", "/home/ana/Downloads"},
      {"a longer key", std::nullopt, "XDG_DOWNLOAD_DIR_OLD=\"/x\"", "/home/ana/Downloads"},
      {"a commented line", std::nullopt, "# XDG_DOWNLOAD_DIR=\"/x\"", "/home/ana/Downloads"},
      {"no file", std::nullopt, std::nullopt, "/home/ana/Downloads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(download_folder({c.variable, c.user_dirs, "/home/ana"}), c.expected);
  }
}

TEST(DownloadFile, SafeNamesStayInTheFolder) {
  struct Case {
    const char* suggested;
    const char* expected;
  } cases[] = {
      {"session-history-2026-12-15.json", "session-history-2026-12-15.json"},
      {"會話 1.json", "會話 1.json"},
      {"../../.bashrc", "bashrc"},
      {"..\\..\\evil.json", "evil.json"},
      {"/etc/passwd", "passwd"},
      {"..", "download"},
      {"", "download"},
      {"a\nb\tc\x7f.json", "a_b_c_.json"},
      {"report. . ", "report"},
      {"\xff\xfe.json", "__.json"},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(safe_download_name(c.suggested), c.expected);
  }
  // A name longer than the file system takes keeps its extension and whole characters.
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "é";
  const std::string safe = safe_download_name(long_name + ".json");
  EXPECT_LE(safe.size(), 255u);
  EXPECT_TRUE(safe.ends_with("é.json")) << safe;
}

TEST(DownloadFile, TakenNamesGetTheNextNumber) {
  struct Case {
    const char* name;
    std::set<std::string> taken;
    std::optional<std::string> expected;
  } cases[] = {
      {"a.json", {}, "a.json"},
      {"a.json", {"a.json"}, "a (1).json"},
      {"a.json", {"a.json", "a (1).json", "a (2).json"}, "a (3).json"},
      {"a.json", {"a (1).json"}, "a.json"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {"README", {"README"}, "README (1)"},
      {"download", {"download"}, "download (1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(free_download_name(c.name, [&](const std::string& n) { return c.taken.count(n) > 0; }),
              c.expected);
  }
  EXPECT_EQ(free_download_name("a.json", [](const std::string&) { return true; }), std::nullopt);
}

TEST(DownloadFile, CreatesTheFolderAndNeverReplacesAFile) {
  TestFolder folder;
  const std::string downloads = (folder / "home/Downloads").string();
  auto first = create_download_file(downloads, "export.json");
  ASSERT_TRUE(std::holds_alternative<std::string>(first));
  EXPECT_EQ(std::get<std::string>(first), downloads + "/export.json");

  folder.write("home/Downloads/export (1).json", "someone else's");
  auto second = create_download_file(downloads, "export.json");
  ASSERT_TRUE(std::holds_alternative<std::string>(second));
  EXPECT_EQ(std::get<std::string>(second), downloads + "/export (2).json");
  EXPECT_EQ(TestFolder::read(folder / "home/Downloads/export (1).json"), "someone else's");
}

TEST(DownloadFile, AFolderThatRefusesSaysWhichAndWhy) {
  TestFolder folder;
  folder.write("file", "x");
  struct Case {
    const char* title;
    std::string folder;
    bool read_only;
  } cases[] = {
      {"below a file", (folder / "file/Downloads").string(), false},
      {"read-only", (folder / "locked").string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.read_only) {
      ASSERT_EQ(::mkdir(c.folder.c_str(), 0555), 0);
      // Permissions do not bind root.
      if (::access(c.folder.c_str(), W_OK) == 0) continue;
    }
    auto result = create_download_file(c.folder, "export.json");
    ASSERT_TRUE(std::holds_alternative<DownloadFileError>(result));
    EXPECT_EQ(std::get<DownloadFileError>(result).folder, c.folder);
    EXPECT_FALSE(std::get<DownloadFileError>(result).reason.empty());
  }
}

}  // namespace
}  // namespace brenvar
