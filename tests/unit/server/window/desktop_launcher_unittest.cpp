#include "window/desktop_launcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "support/fd_listing.hpp"
#include "support/test_folder.hpp"

namespace brenvar::server {
namespace {
namespace fs = std::filesystem;
using testing::TestFolder;
using namespace std::chrono_literals;

bool wait_for_file(const fs::path& file) {
  for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(25ms);
  return fs::exists(file);
}

// The processes this one started that run `script`. A launch has started its
// shell by the time it returns, so the count is final once launch() is.
int children_running(const fs::path& script) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = TestFolder::read(entry.path() / "stat");
    auto cmdline = TestFolder::read(entry.path() / "cmdline");
    auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    std::istringstream fields(stat.substr(after_name + 2));
    std::string state;
    long parent = 0;
    fields >> state >> parent;
    if (parent == ::getpid() && cmdline.find(script.string()) != std::string::npos) ++count;
  }
  return count;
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
  // A stand-in shell: records its address and session, then stays like a
  // window that has not connected yet, until the test lets it end (or its
  // folder is gone, so a failed test leaves nothing running).
  auto script =
      folder.write("shell.sh",
                   "#!/bin/sh\n"
                   "echo \"$MCP_WEB_URL $(cut -d' ' -f6 /proc/$$/stat) $*\" > \"$0.part\"\n"
                   "mv \"$0.part\" \"$0.log\"\n"
                   "while [ -e \"$0\" ] && [ ! -e \"$0.end\" ]; do sleep 0.05; done\n");
  fs::permissions(script, fs::perms::owner_all);
  ::setenv("MCP_WEB_URL", "http://stale.example", 1);

  DesktopLauncher launcher(script, "http://127.0.0.1:4321");
  EXPECT_TRUE(launcher.launch());
  EXPECT_TRUE(launcher.launch());  // still starting: not a second window
  ::unsetenv("MCP_WEB_URL");
  EXPECT_EQ(children_running(script), 1);

  auto log = fs::path(script.string() + ".log");
  ASSERT_TRUE(wait_for_file(log));
  folder.write("shell.sh.end", "");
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
  // Renamed once written, so the listing is whole when it appears.
  auto script = folder.write("shell.sh", "#!/bin/sh\nls -l /proc/self/fd > \"$0.part\"\nmv \"$0.part\" \"$0.fds\"\n");
  fs::permissions(script, fs::perms::owner_all);

  DesktopLauncher launcher(script, "http://127.0.0.1:4321");
  ASSERT_TRUE(launcher.launch());
  auto listing = fs::path(script.string() + ".fds");
  ASSERT_TRUE(wait_for_file(listing));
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
