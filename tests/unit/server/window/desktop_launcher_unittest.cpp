#include "window/desktop_launcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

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

  boost::asio::io_context io;
  DesktopLauncher launcher(io, script, "http://127.0.0.1:4321");
  EXPECT_FALSE(launcher.launch());
  EXPECT_FALSE(launcher.launch());  // still starting: not a second window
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

  boost::asio::io_context io;
  DesktopLauncher launcher(io, script, "http://127.0.0.1:4321");
  ASSERT_FALSE(launcher.launch());
  auto listing = fs::path(script.string() + ".fds");
  ASSERT_TRUE(wait_for_file(listing));
  auto text = TestFolder::read(listing);
  auto descriptors = testing::inherited_descriptors(text);
  EXPECT_EQ(descriptors.size(), 3u) << text;
  EXPECT_EQ(descriptors[0], "/dev/null") << text;
  for (int fd : {1, 2}) EXPECT_TRUE(descriptors.count(fd)) << text;
}

TEST(DesktopLauncherTest, AShellThatCannotStartIsReportedWithWhatToDo) {
  boost::asio::io_context io;
  DesktopLauncher launcher(io, "/nonexistent/mcp-brenvar-desktop", "http://127.0.0.1:1");
  const auto failure = launcher.launch();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("/nonexistent/mcp-brenvar-desktop"), std::string::npos) << *failure;
  EXPECT_NE(failure->find("MCP_BRENVAR_DESKTOP"), std::string::npos) << *failure;
}

// A window that ends with an error is reported with its own last line; one
// that ends well (it handed over to a window already open) is not.
TEST(DesktopLauncherTest, AWindowThatEndsWithAnErrorIsReportedWithItsLastLine) {
  struct Row {
    const char* name;
    const char* body;
    const char* display;  // DISPLAY for the window; null: none set
    std::vector<std::string> said;  // empty: no report
  };
  const Row rows[] = {
      {"exits with an error", "echo starting; echo 'cannot open the display' >&2; exit 3", ":99",
       {"exited with status 3", "cannot open the display", "server's log"}},
      {"has no display", "echo 'no display here' >&2; exit 1", nullptr,
       {"no graphical display: set DISPLAY or WAYLAND_DISPLAY", "no display here"}},
      {"is killed", "kill -9 $$", ":99", {"was ended by signal 9"}},
      {"ends well", "echo bye; exit 0", ":99", {}},
  };
  const char* display = std::getenv("DISPLAY");
  const std::string saved_display = display ? display : "";
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string saved_wayland = wayland ? wayland : "";
  ::unsetenv("WAYLAND_DISPLAY");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestFolder folder;
    auto script = folder.write("shell.sh", std::string("#!/bin/sh\n") + row.body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    if (row.display) ::setenv("DISPLAY", row.display, 1); else ::unsetenv("DISPLAY");

    boost::asio::io_context io;
    std::optional<std::string> reported;
    DesktopLauncher launcher(io, script, "http://127.0.0.1:4321",
                             [&](std::string text) { reported = std::move(text); });
    ASSERT_FALSE(launcher.launch());
    // The report comes on the loop; give an ending that is not one the same time.
    const auto deadline = std::chrono::steady_clock::now() + (row.said.empty() ? 1s : 10s);
    while (!reported && std::chrono::steady_clock::now() < deadline) {
      io.run_for(20ms);
      io.restart();
    }
    if (row.said.empty()) {
      EXPECT_FALSE(reported) << *reported;
      continue;
    }
    ASSERT_TRUE(reported);
    EXPECT_NE(reported->find(script.string()), std::string::npos) << *reported;
    for (const auto& words : row.said) EXPECT_NE(reported->find(words), std::string::npos) << *reported;
  }
  if (display) ::setenv("DISPLAY", saved_display.c_str(), 1); else ::unsetenv("DISPLAY");
  if (wayland) ::setenv("WAYLAND_DISPLAY", saved_wayland.c_str(), 1);
}

// The server waits a moment for the windows it told to close, so each exit
// is logged; a window heard of after the launcher is gone is not logged at
// all, since the process (and its logger) may be ending by then.
TEST(DesktopLauncherTest, WindowExitsAreLoggedOnlyWhileTheLauncherLives) {
  auto lines = std::make_shared<std::ostringstream>();
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>(
      "launcher-test", std::make_shared<spdlog::sinks::ostream_sink_mt>(*lines)));
  TestFolder folder;
  auto quick = folder.write("quick.sh", "#!/bin/sh\nexit 0\n");
  auto slow = folder.write("slow.sh", "#!/bin/sh\nsleep 0.5\nexit 4\n");
  for (const auto& script : {quick, slow}) fs::permissions(script, fs::perms::owner_all);

  boost::asio::io_context io;
  {
    DesktopLauncher launcher(io, quick, "http://127.0.0.1:4321");
    ASSERT_FALSE(launcher.launch());
    EXPECT_TRUE(launcher.await_windows(5s));
  }
  EXPECT_NE(lines->str().find("exited with status 0"), std::string::npos) << lines->str();
  bool reported = false;
  {
    DesktopLauncher launcher(io, slow, "http://127.0.0.1:4321", [&](std::string) { reported = true; });
    ASSERT_FALSE(launcher.launch());
    EXPECT_FALSE(launcher.await_windows(50ms));
  }
  std::this_thread::sleep_for(1s);
  io.run_for(50ms);
  spdlog::set_default_logger(previous);
  EXPECT_EQ(lines->str().find("exited with status 4"), std::string::npos) << lines->str();
  EXPECT_FALSE(reported);
}

}  // namespace
}  // namespace brenvar::server
