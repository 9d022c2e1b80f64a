#include "core/desktop_launcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "fd_listing.hpp"
#include "test_folder.hpp"

namespace brenvar::server {
namespace {
namespace fs = std::filesystem;
using testing::TestFolder;
using namespace std::chrono_literals;

bool wait_for_file(const fs::path& file) {
  for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(25ms);
  return fs::exists(file);
}

TEST(DesktopLauncherTest, FindsTheShellFromTheEnvironmentOrBesideTheServer) {
  EXPECT_EQ(desktop_executable(std::string("/opt/shell")), "/opt/shell");
  auto beside = desktop_executable(std::nullopt);
  EXPECT_EQ(beside.filename(), "mcp-brenvar-desktop");
  EXPECT_EQ(beside.parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
  EXPECT_EQ(desktop_executable(std::string()), beside);
}

TEST(DesktopLauncherTest, StartsTheShellDetachedWithTheWebAddressOnlyOnce) {
  TestFolder folder;
  // A stand-in shell: records its address and session, then stays a while
  // like a window that has not connected yet.
  auto script =
      folder.write("shell.sh",
                   "#!/bin/sh\n"
                   "echo \"$MCP_WEB_URL $(cut -d' ' -f6 /proc/$$/stat) $*\" >> \"$0.log\"\n"
                   "sleep 2\n");
  fs::permissions(script, fs::perms::owner_all);
  ::setenv("MCP_WEB_URL", "http://stale.example", 1);

  DesktopLauncher launcher(script, "http://127.0.0.1:4321");
  EXPECT_TRUE(launcher.launch());
  EXPECT_TRUE(launcher.launch());  // still starting: not a second window
  ::unsetenv("MCP_WEB_URL");

  auto log = fs::path(script.string() + ".log");
  ASSERT_TRUE(wait_for_file(log));
  std::this_thread::sleep_for(200ms);
  auto text = TestFolder::read(log);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(text.rfind("http://127.0.0.1:4321 ", 0), 0u) << text;
  // Its own session, so closing our terminal or process group spares it.
  auto session = std::stol(text.substr(text.find(' ') + 1));
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
  // No arguments, and so no shell command line built from anything.
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.substr(text.size() - 2), " \n");
}

// A window that kept the server's listening socket would hold the port
// after the server exits.
TEST(DesktopLauncherTest, TheShellInheritsOnlyStandardDescriptors) {
  TestFolder folder;
  testing::LeakyDescriptors leaky;
  ASSERT_TRUE(leaky.ok());
  auto script = folder.write("shell.sh", "#!/bin/sh\nls -l /proc/self/fd > \"$0.fds\"\n");
  fs::permissions(script, fs::perms::owner_all);

  DesktopLauncher launcher(script, "http://127.0.0.1:4321");
  ASSERT_TRUE(launcher.launch());
  auto listing = fs::path(script.string() + ".fds");
  ASSERT_TRUE(wait_for_file(listing));
  std::this_thread::sleep_for(200ms);  // written to the end
  auto text = TestFolder::read(listing);
  auto descriptors = testing::inherited_descriptors(text);
  EXPECT_EQ(descriptors.size(), 3u) << text;
  EXPECT_EQ(descriptors[0], "/dev/null") << text;
  for (int fd : {1, 2}) EXPECT_TRUE(descriptors.count(fd)) << text;
}

TEST(DesktopLauncherTest, AMissingShellIsReportedNotThrown) {
  DesktopLauncher launcher("/nonexistent/mcp-brenvar-desktop", "http://127.0.0.1:1");
  EXPECT_FALSE(launcher.launch());
}

}  // namespace
}  // namespace brenvar::server
