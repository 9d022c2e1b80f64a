// Commands end with their page or their server, also what they leave in the
// background, and only processes that are provably ours are ever signalled.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "commands/command_groups.hpp"
#include "commands/command_watcher.hpp"
#include "commands/group_ending.hpp"
#include "processes/process_table.hpp"
#include "storage/stale_temporaries.hpp"
#include "support/service_fixture.hpp"
#include "web/page_channel.hpp"

extern char** environ;

namespace brenvar::server {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

TEST(ProcessTable, ParsesStatLines) {
  struct Case {
    const char* title;
    std::string text;
    bool parses;
    char state;
    pid_t group;
    unsigned long long start;
  };
  const std::string tail = " 1 77 77 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 123456 9999 42\n";
  const Case cases[] = {
      {"plain name", "12 (sleep) S" + tail, true, 'S', 77, 123456},
      // A name may hold spaces and parentheses; only the last ')' ends it.
      {"name with ') ('", "12 (a) (b c) Z" + tail, true, 'Z', 77, 123456},
      {"cut short", "12 (sleep) S 1 77 77", false, 0, 0, 0},
      {"no name", "12 sleep S" + tail, false, 0, 0, 0},
      {"group not a number", "12 (x) S 1 abc 77 0 -1 4 1 0 0 0 1 2 0 0 20 0 1 0 5 9 4\n", false, 0, 0,
       0},
      {"empty", "", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto facts = parse_process_stat(12, c.text);
    ASSERT_EQ(facts.has_value(), c.parses);
    if (!facts) continue;
    EXPECT_EQ(facts->state, c.state);
    EXPECT_EQ(facts->group, c.group);
    EXPECT_EQ(facts->start_ticks, c.start);
  }
  auto self = read_process(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->group, ::getpgrp());
  EXPECT_TRUE(run_is_alive(run_id_of(*self)));
  EXPECT_FALSE(run_is_alive(std::to_string(::getpid()) + "-" + std::to_string(self->start_ticks + 1)));
}

TEST(GroupRecord, RoundTripsAndSkipsWhatItCannotRead) {
  std::vector<RecordedGroup> groups = {{4242, 99}, {77, 1}};
  EXPECT_EQ(parse_group_record(format_group_record(groups)), groups);
  // Torn or foreign lines never become a group; nor do 0, 1 and negatives,
  // which kill() would take as "every process".
  EXPECT_EQ(parse_group_record("12 5\n13\nabc 4\n0 5\n1 5\n-7 5\n14 6 extra\n15 7"),
            (std::vector<RecordedGroup>{{12, 5}, {15, 7}}));
}

TEST(GroupEnding, SignalsOnlyGroupsThatAreProvablyOurs) {
  const RecordedGroup group{500, 1000};
  auto marked = [](pid_t pid) { return pid == 501 || pid == 601 || pid == 700; };
  struct Case {
    const char* title;
    std::vector<ProcessFacts> processes;
    bool ours;
  };
  const Case cases[] = {
      {"leader alive with its start and a marked member", {{500, 'S', 500, 1000}, {501, 'S', 500, 1001}}, true},
      // A planted record names a stranger's process by its number and start:
      // without our marker it is never signalled.
      {"leader alive with its start, nothing marked", {{500, 'S', 500, 1000}}, false},
      {"leader alive, the marked process in another group", {{500, 'S', 500, 1000}, {700, 'S', 700, 1001}}, false},
      {"leader is a zombie kept as anchor", {{500, 'Z', 500, 1000}, {501, 'S', 500, 1001}}, true},
      // The number went to a later process: never ours, marker or not.
      {"number reused by a later leader", {{500, 'S', 500, 5000}, {501, 'S', 500, 5001}}, false},
      {"leader gone, member with the marker", {{501, 'S', 500, 1001}}, true},
      {"leader gone, members without the marker", {{502, 'S', 500, 1001}}, false},
      {"leader gone, marked member older than the leader", {{501, 'S', 500, 999}}, false},
      {"leader gone, marked process in another group", {{601, 'S', 600, 1001}}, false},
      {"leader gone, only a marked zombie", {{501, 'Z', 500, 1001}}, false},
      {"nothing left", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(group_is_ours(group, c.processes, marked), c.ours);
  }
}

TEST(StaleTemporaries, NamesTheirWriter) {
  struct Case {
    const char* name;
    std::optional<pid_t> owner;
  };
  const Case cases[] = {
      {"settings.json.tmp-1234", 1234}, {"4242-99.tmp-7", 7},       {"settings.json", std::nullopt},
      {"settings.json.tmp-", std::nullopt}, {"settings.json.tmp-12a", std::nullopt},
      {".tmp-12", std::nullopt},           {"a.tmp-0", std::nullopt}, {"a.tmp--3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(temporary_owner(c.name), c.owner);
  }
}

bool testing_wait(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return done();
}

pid_t finished_process() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(StaleTemporaries, RemovesOnlyThoseOfWritersThatAreGone) {
  testing::TestFolder folder;
  const auto dead = folder.write("settings.json.tmp-" + std::to_string(finished_process()), "{");
  // Our own, written now: a save in progress.
  const auto ours = folder.write("settings.json.tmp-" + std::to_string(::getpid()), "{");
  // Written before our process started, so not by us: a PID reused since.
  const auto before_us = folder.write("history.json.tmp-" + std::to_string(::getpid()), "[");
  fs::last_write_time(before_us, fs::file_time_type::clock::now() - 24h);
  const auto kept = folder.write("settings.json", "{}");
  const auto other = folder.write("notes.tmp-x", "");

  EXPECT_EQ(remove_stale_temporaries(folder.path()), 2);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(before_us));
  EXPECT_TRUE(fs::exists(ours));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(other));
}

// The `sleep MARK` processes, not zombies.
std::vector<pid_t> processes_marked(const std::string& mark) {
  std::vector<pid_t> found;
  const std::string command_line = std::string("sleep") + '\0' + mark + '\0';
  for (const auto& process : read_all_processes()) {
    if (process.state == 'Z') continue;
    if (read_proc_file(process.pid, "cmdline") == command_line) found.push_back(process.pid);
  }
  return found;
}

bool eventually_none(const std::string& mark, std::chrono::milliseconds limit = 8s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!processes_marked(mark).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A command whose shell exits at once and leaves three processes behind: in
// the background, under nohup, and one that ignores SIGTERM.
std::string leaving_command(const std::string& mark) {
  return "sleep " + mark + " & nohup sh -c 'sleep " + mark + "' >/dev/null 2>&1 & " +
         "sh -c 'trap \"\" TERM HUP; sleep " + mark + "; :' & echo started";
}

class CommandGroupsTest : public ::testing::Test, protected testing::PageFixture {
 protected:
  void SetUp() override {
    open_session();
    connect_page();
  }
  void TearDown() override {
    for (pid_t pid : processes_marked(mark)) ::kill(pid, SIGKILL);
  }
  void run_leaving_command(const std::string& command = "") {
    channel->receive(
        json({{"type", "run_command"}, {"command", command.empty() ? leaving_command(mark) : command}}).dump());
    ASSERT_TRUE(run_until([&] { return !page.of_type("command_complete").empty(); }));
    ASSERT_TRUE(run_until([&] { return processes_marked(mark).size() == 3; }));
  }
  fs::path record_file() const { return folder / "commands" / commands.run_id(); }

  const std::string mark = "1000." + std::to_string(::getpid());
};

TEST_F(CommandGroupsTest, ClosingThePageEndsWhatTheShellLeftBehind) {
  run_leaving_command();
  // Recorded while the group lives, though its shell has exited.
  EXPECT_EQ(parse_group_record(testing::TestFolder::read(record_file())).size(), 1u);
  channel.reset();
  EXPECT_TRUE(run_until([&] { return processes_marked(mark).empty(); }));
  // The group leaves the record, which stays empty while the run lives (a
  // later start finds the run by it), and no zombie of ours stays.
  EXPECT_TRUE(run_until([&] { return parse_group_record(testing::TestFolder::read(record_file())).empty(); }));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// Processes that left the command's group, found by the command's marker.
TEST_F(CommandGroupsTest, ClosingThePageEndsWhatLeftTheGroup) {
  run_leaving_command("setsid sleep " + mark + " & setsid -f sleep " + mark + "; " +
                      "python3 -c 'import os, sys; os.setpgid(0, 0); os.execvp(\"sleep\", "
                      "[\"sleep\", sys.argv[1]])' " + mark + " & echo started");
  io.run_for(700ms);  // the group is empty: the sweep lets its leader go
  channel.reset();
  EXPECT_TRUE(run_until([&] { return processes_marked(mark).empty(); }));
}

TEST_F(CommandGroupsTest, ALaterCommandLeavesTheEarlierOnesBackgroundAlone) {
  run_leaving_command();
  io.run_for(100ms);
  channel->receive(json({{"type", "run_command"}, {"command", "exit 4"}}).dump());
  ASSERT_TRUE(run_until([&] { return page.of_type("command_complete").size() == 2; }));
  // A later command does not end the earlier one's background processes.
  EXPECT_EQ(processes_marked(mark).size(), 3u);
}

TEST_F(CommandGroupsTest, TheServerStopEndsWhatIsLeft) {
  std::optional<CommandGroups> run(std::in_place, io, folder / "stopping");
  context.commands = &*run;
  run_leaving_command();
  EXPECT_TRUE(fs::exists(folder / "stopping" / run->run_id()));
  // Before its pages: whatever they still hold must not signal afterwards.
  run.reset();
  EXPECT_TRUE(eventually_none(mark, 100ms));
  EXPECT_TRUE(fs::is_empty(folder / "stopping"));
  channel.reset();
}

// What a server that died left: its record names groups; those carrying its
// marker end, a foreign group with the same kind of record entry does not.
pid_t spawn_group(const std::string& script, const std::string& marker) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
  std::string entry = marker;
  if (!entry.empty()) environment.push_back(entry.data());
  environment.push_back(nullptr);
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, &attributes, const_cast<char* const*>(argv),
                        environment.data()),
            0);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

TEST(CommandWatcher, AStartEndsTheGroupsOfRunsThatAreGone) {
  testing::TestFolder folder;
  const std::string mark = "1000.7" + std::to_string(::getpid());
  const std::string foreign_mark = "1000.8" + std::to_string(::getpid());
  const std::string dead_run = std::to_string(finished_process()) + "-1";
  auto leader_of = [](pid_t pid) {
    // The shell exits; its background child holds the group.
    ::waitpid(pid, nullptr, 0);
    return RecordedGroup{pid, 0};
  };
  auto ours = leader_of(spawn_group("sleep " + mark + " & nohup sleep " + mark + " >/dev/null 2>&1 &",
                                    run_marker(dead_run)));
  auto foreign = leader_of(spawn_group("sleep " + foreign_mark + " &", ""));
  ASSERT_TRUE(testing_wait([&] { return processes_marked(mark).size() == 2; }));
  ASSERT_TRUE(testing_wait([&] { return processes_marked(foreign_mark).size() == 1; }));
  folder.write("commands/" + dead_run, format_group_record({ours, foreign}));
  folder.write("commands/" + dead_run + ".tmp-" + std::to_string(finished_process()), "");
  // A live run's record is left alone.
  const auto live_run = *own_run_id();
  folder.write("commands/" + live_run, format_group_record({foreign}));

  // A folder others may enter is not trusted: its records are not read.
  fs::permissions(folder / "commands", fs::perms::owner_all | fs::perms::others_all);
  EXPECT_EQ(end_leftover_commands(folder / "commands", "none"), 0);
  EXPECT_EQ(processes_marked(mark).size(), 2u);
  fs::permissions(folder / "commands", fs::perms::owner_all);

  EXPECT_EQ(end_leftover_commands(folder / "commands", "none"), 1);
  EXPECT_TRUE(eventually_none(mark, 100ms));
  EXPECT_EQ(processes_marked(foreign_mark).size(), 1u);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder / "commands"), {}),
            std::vector<fs::path>{folder / "commands" / live_run});
  for (pid_t pid : processes_marked(foreign_mark)) ::kill(pid, SIGKILL);
}

TEST(CommandRecordDir, PrefersTheRuntimeFolder) {
  testing::TestFolder folder;
  auto env = [&](std::map<std::string, std::string> values) -> EnvLookup {
    return [values](const char* name) -> std::optional<std::string> {
      auto found = values.find(name);
      if (found == values.end()) return std::nullopt;
      return found->second;
    };
  };
  const auto runtime = folder.path().string();
  EXPECT_EQ(command_record_dir(env({{"XDG_RUNTIME_DIR", runtime}, {"HOME", "/home/u"}})),
            folder.path() / "mcp-brenvar/commands");
  // A runtime folder that is missing or relative is not used.
  EXPECT_EQ(command_record_dir(env({{"XDG_RUNTIME_DIR", runtime + "/gone"}, {"HOME", "/home/u"}})),
            fs::path("/home/u/.local/state/mcp-brenvar/commands"));
  EXPECT_EQ(command_record_dir(env({{"XDG_RUNTIME_DIR", "run"}, {"XDG_STATE_HOME", "/s"}})),
            fs::path("/s/mcp-brenvar/commands"));
  EXPECT_EQ(command_record_dir(env({})), fs::path());
}

}  // namespace
}  // namespace brenvar::server
