#include "commands/command_groups.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace brenvar::server {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct CommandGroup::Registry {
  Registry(boost::asio::io_context& io_context, fs::path dir)
      : io(io_context), sweep_timer(io_context), record_dir(std::move(dir)) {
    run_id = own_run_id().value_or(std::to_string(::getpid()) + "-0");
    marker = run_marker(run_id);
    if (!record_dir.empty()) record_file = record_dir / run_id;
  }

  void write_record() {
    if (record_file.empty()) return;
    std::vector<RecordedGroup> live;
    for (const auto& group : groups) live.push_back(group->recorded_);
    std::error_code ec;
    if (live.empty()) {
      fs::remove(record_file, ec);
      return;
    }
    fs::create_directories(record_dir, ec);
    ::chmod(record_dir.c_str(), 0700);
    // Replaced whole, so the watcher never reads half a record.
    fs::path temporary = record_file;
    temporary += ".tmp-" + std::to_string(::getpid());
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << format_group_record(live);
      if (!out.flush()) {
        spdlog::warn("cannot record the command groups in {}: a server killed now would leave "
                     "its commands running",
                     record_dir.string());
        return;
      }
    }
    fs::rename(temporary, record_file, ec);
    if (ec) spdlog::warn("cannot record the command groups in {}: {}", record_file.string(), ec.message());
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
      bool live = group_has_live_members(id, processes);
      if (live && group->ending_ && now >= group->kill_at_) ::kill(-id, SIGKILL);
      if (!live && (group->leader_exited_ || group->ending_)) {
        ::waitpid(id, nullptr, WNOHANG);  // the leader's zombie kept the number ours
        group->gone_ = true;
        changed = true;
      }
    }
    std::erase_if(groups, [](const auto& g) { return g->gone_; });
    if (changed) write_record();
    schedule_sweep();
  }

  boost::asio::io_context& io;
  boost::asio::steady_timer sweep_timer;
  bool sweep_scheduled = false;
  fs::path record_dir;
  fs::path record_file;
  std::string run_id;
  std::string marker;
  std::vector<std::shared_ptr<CommandGroup>> groups;
  std::weak_ptr<Registry> self;
};

void CommandGroup::leader_exited() {
  leader_exited_ = true;
  if (auto registry = registry_.lock()) registry->schedule_sweep();
}

void CommandGroup::end() {
  if (gone_ || ending_) return;
  ending_ = true;
  kill_at_ = std::chrono::steady_clock::now() + CommandGroups::kGrace;
  // The leader's zombie keeps the number ours, so this reaches only our
  // processes; SIGTERM, since nohup makes a command ignore SIGHUP.
  ::kill(-recorded_.group, SIGTERM);
  spdlog::info("ending command process group {}", recorded_.group);
  if (auto registry = registry_.lock()) registry->schedule_sweep();
}

CommandGroups::CommandGroups(boost::asio::io_context& io, fs::path record_dir)
    : registry_(std::make_shared<CommandGroup::Registry>(io, std::move(record_dir))) {
  registry_->self = registry_;
}

CommandGroups::~CommandGroups() {
  registry_->sweep_timer.cancel();
  std::vector<RecordedGroup> left;
  for (const auto& group : registry_->groups) left.push_back(group->recorded_);
  if (!left.empty()) {
    int ended = end_groups_now(left, registry_->marker, kGrace);
    if (ended > 0) spdlog::info("ended {} command process group(s) at stop", ended);
  }
  for (const auto& group : registry_->groups) {
    ::waitpid(group->recorded_.group, nullptr, WNOHANG);
    group->gone_ = true;
  }
  registry_->groups.clear();
  registry_->write_record();
}

std::shared_ptr<CommandGroup> CommandGroups::add(pid_t leader) {
  auto group = std::make_shared<CommandGroup>();
  group->recorded_.group = leader;
  // The child is ours and not yet reaped, so its number cannot be reused
  // before this read.
  if (auto facts = read_process(leader)) group->recorded_.leader_start = facts->start_ticks;
  group->registry_ = registry_;
  registry_->groups.push_back(group);
  registry_->write_record();
  return group;
}

const std::string& CommandGroups::marker() const { return registry_->marker; }
const std::string& CommandGroups::run_id() const { return registry_->run_id; }
const fs::path& CommandGroups::record_dir() const { return registry_->record_dir; }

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
