#include "core/private_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace brenvar {
namespace {
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// WebKit's cache under a folder an older version left open: every folder
// becomes 0700 and every file 0600; links and what they point at stay.
TEST(PrivateFolder, NarrowsWhatAnOlderVersionLeftOpen) {
  const fs::path root = fs::temp_directory_path() / ("brenvar-private-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path cache = root / "cache" / "mcp-brenvar-desktop";
  fs::create_directories(cache / "WebKitCache" / "Version 16" / "Records");
  const fs::path record = cache / "WebKitCache" / "Version 16" / "Records" / "entry";
  std::ofstream(record) << "http://127.0.0.1:8765/k/secret/static/app.js";
  const fs::path outside = root / "outside.txt";
  std::ofstream(outside) << "not ours to change";
  ::chmod(outside.c_str(), 0644);
  fs::create_symlink(outside, cache / "link");
  for (const auto& path : {cache, cache / "WebKitCache", cache / "WebKitCache" / "Version 16"})
    ::chmod(path.c_str(), 0755);
  ::chmod(record.c_str(), 0664);

  ASSERT_TRUE(make_private_tree(cache));
  for (const auto& folder : {cache, cache / "WebKitCache", cache / "WebKitCache" / "Version 16" / "Records"}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(mode_of(folder), 0700u);
  }
  EXPECT_EQ(mode_of(record), 0600u);
  EXPECT_EQ(mode_of(outside), 0644u);

  // A missing folder is made private from the start; a file in its place is refused.
  EXPECT_TRUE(make_private_tree(root / "data" / "mcp-brenvar-desktop"));
  EXPECT_EQ(mode_of(root / "data" / "mcp-brenvar-desktop"), 0700u);
  EXPECT_FALSE(make_private_tree(outside));
  fs::remove_all(root);
}

}  // namespace
}  // namespace brenvar
