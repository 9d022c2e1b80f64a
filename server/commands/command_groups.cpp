#include "commands/command_groups.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "common/runtime_address.hpp"

namespace brenvar::server {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The record folder must be the user's alone: a record planted by someone
// else would name processes to signal, a planted link a file to overwrite.
static std::optional<std::string> prepare_record_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path().parent_path(), ec);
  for (const fs::path& folder : {dir.parent_path(), dir}) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      return "cannot create " + folder.string() + ": " + std::strerror(errno);
    if (auto problem = runtime_address::folder_problem(folder, ::getuid()))
      return *problem + "; remove it or make it yours with mode 0700";
  }
  return std::nullopt;
}

struct CommandGroup::Registry {
  Registry(boost::asio::io_context& io_context, fs::path dir)
      : io(io_context), sweep_timer(io_context), reap_timer(io_context), record_dir(std::move(dir)) {
    run_id = own_run_id().value_or(std::to_string(::getpid()) + "-0");
    marker = run_marker(run_id);
    if (record_dir.empty()) return;
    record_problem = prepare_record_dir(record_dir);
    if (record_problem)
      spdlog::error("commands are not recorded: {}; a server killed now would leave its commands "
                    "running",
                    *record_problem);
    else
      record_file = record_dir / run_id;
  }

  // The file stays, empty, while the run lives: a later start finds the run
  // by it and ends whatever still carries its marker.
  void write_record() {
    if (record_file.empty()) return;
    std::vector<RecordedGroup> live;
    for (const auto& group : groups)
      if (!group->leader_reaped_) live.push_back(group->recorded_);
    // Replaced whole, so the watcher never reads half a record.
    fs::path temporary = record_file;
    temporary += ".tmp-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    const std::string text = format_group_record(live);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    if (!written || ::rename(temporary.c_str(), record_file.c_str()) != 0) {
      spdlog::warn("cannot record the command groups in {} ({}): a server killed now would leave "
                   "its commands running",
                   record_dir.string(), std::strerror(errno));
      ::unlink(temporary.c_str());
    }
  }

  void remove_record() {
    if (!record_file.empty()) ::unlink(record_file.c_str());
  }

  void schedule_sweep() {
    if (sweep_scheduled) return;
    bool watching = std::any_of(groups.begin(), groups.end(),
                                [](const auto& g) { return g->leader_exited_ || g->ending_; });
    if (!watching) return;
    bool killing = std::any_of(groups.begin(), groups.end(), [](const auto& g) { return g->ending_; });
    sweep_scheduled = true;
    sweep_timer.expires_after(killing ? 100ms : 500ms);
    sweep_timer.async_wait([weak = self](boost::system::error_code ec) {
      auto registry = weak.lock();
      if (ec || !registry) return;
      registry->sweep_scheduled = false;
      registry->sweep();
    });
  }

  void sweep() {
    const auto processes = read_all_processes();
    const auto now = std::chrono::steady_clock::now();
    bool changed = false;
    for (const auto& group : groups) {
      const pid_t id = group->recorded_.group;
      const bool members = !group->leader_reaped_ && group_has_live_members(id, processes);
      const auto strays = group->ending_ ? processes_carrying(group->marker_) : std::vector<pid_t>{};
      if (group->ending_ && now >= group->kill_at_) {
        if (members) ::kill(-id, SIGKILL);
        for (pid_t pid : strays) ::kill(pid, SIGKILL);
      }
      if (!members && !group->leader_reaped_ && (group->leader_exited_ || group->ending_)) {
        ::waitpid(id, nullptr, WNOHANG);  // the leader's zombie kept the number ours
        group->leader_reaped_ = true;
        changed = true;
      }
      if (group->leader_reaped_ && strays.empty()) group->gone_ = true;
    }
    std::erase_if(groups, [](const auto& g) { return g->gone_; });
    reap_orphans();
    if (changed) write_record();
    schedule_sweep();
  }

  // Orphans we adopted end as our zombies, and no one else will wait for
  // them. Any zombie child but a group's leader may go: the window's own
  // waiter then simply finds it gone.
  void reap_orphans() {
    for (const auto& process : read_all_processes()) {
      if (process.state != 'Z' || parent_of(process.pid) != ::getpid()) continue;
      const bool leader = std::any_of(groups.begin(), groups.end(), [&](const auto& g) {
        return g->recorded_.group == process.pid && !g->leader_reaped_;
      });
      if (!leader) ::waitpid(process.pid, nullptr, WNOHANG);
    }
  }

  void schedule_reap() {
    reap_timer.expires_after(1s);
    reap_timer.async_wait([weak = self](boost::system::error_code ec) {
      auto registry = weak.lock();
      if (ec || !registry) return;
      registry->reap_orphans();
      registry->schedule_reap();
    });
  }

  static pid_t parent_of(pid_t pid) {
    const auto stat = read_proc_file(pid, "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    return static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
  }

  boost::asio::io_context& io;
  boost::asio::steady_timer sweep_timer;
  boost::asio::steady_timer reap_timer;
  bool sweep_scheduled = false;
  fs::path record_dir;
  fs::path record_file;
  std::optional<std::string> record_problem;
  std::string run_id;
  std::string marker;
  unsigned long commands_started = 0;
  bool reaping = false;
  std::vector<std::shared_ptr<CommandGroup>> groups;
  std::weak_ptr<Registry> self;
};

void CommandGroup::leader_exited() {
  leader_exited_ = true;
  if (auto registry = registry_.lock()) registry->schedule_sweep();
}

void CommandGroup::end() {
  if (ending_) return;
  auto registry = registry_.lock();
  ending_ = true;
  kill_at_ = std::chrono::steady_clock::now() + CommandGroups::kGrace;
  // The leader's zombie keeps the number ours, so this reaches only our
  // processes; SIGTERM, since nohup makes a command ignore SIGHUP.
  if (!leader_reaped_) ::kill(-recorded_.group, SIGTERM);
  // What left the group is found by the command's own marker.
  for (pid_t pid : processes_carrying(marker_)) ::kill(pid, SIGTERM);
  spdlog::info("ending command process group {}", recorded_.group);
  if (!registry) return;
  if (gone_) {
    gone_ = false;
    registry->groups.push_back(shared_from_this());
  }
  registry->schedule_sweep();
}

CommandGroups::CommandGroups(boost::asio::io_context& io, fs::path record_dir)
    : registry_(std::make_shared<CommandGroup::Registry>(io, std::move(record_dir))) {
  registry_->self = registry_;
}

// The groups are our own children's, whose numbers their unreaped leaders
// keep ours: they are signalled without asking for the marker, which a
// process that cleared its environment no longer carries.
CommandGroups::~CommandGroups() {
  auto& registry = *registry_;
  registry.sweep_timer.cancel();
  registry.reap_timer.cancel();
  auto signal_all = [&](int signal_number) {
    int signalled = 0;
    for (const auto& group : registry.groups)
      if (!group->leader_reaped_ && ::kill(-group->recorded_.group, signal_number) == 0) ++signalled;
    return signalled;
  };
  auto groups_alive = [&] {
    const auto processes = read_all_processes();
    return std::any_of(registry.groups.begin(), registry.groups.end(), [&](const auto& group) {
      return !group->leader_reaped_ && group_has_live_members(group->recorded_.group, processes);
    });
  };
  int ended = signal_all(SIGTERM);
  if (ended > 0) {
    const auto deadline = std::chrono::steady_clock::now() + kGrace;
    while (groups_alive() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    if (groups_alive()) signal_all(SIGKILL);
  }
  // Then whatever left its group, wherever it went.
  if (registry.commands_started > 0) ended += end_marked_processes(registry.marker, kGrace);
  if (ended > 0) spdlog::info("ended {} command process group(s) and process(es) at stop", ended);
  for (const auto& group : registry.groups) {
    if (!group->leader_reaped_) ::waitpid(group->recorded_.group, nullptr, WNOHANG);
    group->gone_ = true;
  }
  registry.groups.clear();
  registry.reap_orphans();
  registry.remove_record();
}

std::string CommandGroups::next_command_marker() {
  return command_marker(registry_->run_id, ++registry_->commands_started);
}

std::shared_ptr<CommandGroup> CommandGroups::add(pid_t leader, std::string command_marker) {
  auto group = std::make_shared<CommandGroup>();
  group->recorded_.group = leader;
  group->marker_ = std::move(command_marker);
  // The child is ours and not yet reaped, so its number cannot be reused
  // before this read.
  if (auto facts = read_process(leader)) group->recorded_.leader_start = facts->start_ticks;
  group->registry_ = registry_;
  registry_->groups.push_back(group);
  registry_->write_record();
  // Orphans come only from commands: the reaping starts with the first.
  if (!registry_->reaping) {
    registry_->reaping = true;
    registry_->schedule_reap();
  }
  return group;
}

const std::string& CommandGroups::marker() const { return registry_->marker; }
const std::string& CommandGroups::run_id() const { return registry_->run_id; }
const fs::path& CommandGroups::record_dir() const { return registry_->record_dir; }
const std::optional<std::string>& CommandGroups::record_problem() const {
  return registry_->record_problem;
}

void adopt_orphans() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    spdlog::warn("cannot adopt the commands' orphans ({}): a command's `setsid -f` child ends "
                 "only by its marker",
                 std::strerror(errno));
}

fs::path command_record_dir(const EnvLookup& env) {
  auto absolute = [&](const char* name) -> std::optional<fs::path> {
    auto value = env(name);
    if (!value || value->empty() || fs::path(*value).is_relative()) return std::nullopt;
    return fs::path(*value);
  };
  if (auto runtime = absolute("XDG_RUNTIME_DIR")) {
    std::error_code ec;
    if (fs::is_directory(*runtime, ec)) return *runtime / "mcp-brenvar" / "commands";
  }
  if (auto state = absolute("XDG_STATE_HOME")) return *state / "mcp-brenvar" / "commands";
  if (auto home = absolute("HOME")) return *home / ".local" / "state" / "mcp-brenvar" / "commands";
  return {};
}

}  // namespace brenvar::server
