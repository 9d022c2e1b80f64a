/*
 * Reads process facts from /proc and builds on them two ways to recognise a process: an entry in
 * its environment, and a run id made of pid and start time. File contents come through read_whole,
 * and parse_process_stat turns the stat text into facts. A file that cannot be opened reads as
 * empty text, which the parser answers with nullopt, so a process that ends midway is passed over.
 * Results are snapshots: a process may end right after it was seen.
 */
#include "processes/process_table.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <charconv>
#include <filesystem>
#include <sstream>

namespace brenvar::server {
namespace {

// Plain reads: a process may end while we read its files, which makes a
// stream throw.
std::string read_whole(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    auto n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came, so it is tried again; other errors end
    // the text at what was read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Succeeds only when the number fills the whole text, so "12a" and "" fail. The number may have
// been written even then: "12a" leaves 12 in it.
template <typename Number>
bool parse_whole(std::string_view text, Number& number) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::optional<ProcessFacts> parse_process_stat(pid_t pid, std::string_view text) {
  // The name stands in parentheses and may itself contain spaces or ')', so only the last ')'
  // surely ends it: in "7 (a) b) S 1 7" the fields start at S.
  const auto close = text.rfind(')');
  if (close == std::string_view::npos || close + 2 > text.size()) return std::nullopt;
  // Fields after the name, from the state (field 3) on.
  std::vector<std::string_view> fields;
  std::size_t at = close + 2;
  while (at < text.size() && fields.size() < 20) {
    auto space = text.find_first_of(" \n", at);
    if (space == std::string_view::npos) space = text.size();
    fields.push_back(text.substr(at, space - at));
    at = space + 1;
  }
  // Fewer than 20 fields means the text was cut short or is not a stat line.
  if (fields.size() < 20 || fields[0].size() != 1) return std::nullopt;
  ProcessFacts facts;
  facts.pid = pid;
  facts.state = fields[0][0];
  // Index i holds field i + 3: index 2 is field 5, the process group, and index 19 is field 22,
  // the start time in clock ticks since boot.
  if (!parse_whole(fields[2], facts.group) || !parse_whole(fields[19], facts.start_ticks))
    return std::nullopt;
  return facts;
}

std::string read_proc_file(pid_t pid, const char* name) {
  return read_whole("/proc/" + std::to_string(pid) + "/" + name);
}

std::optional<ProcessFacts> read_process(pid_t pid) {
  return parse_process_stat(pid, read_whole("/proc/" + std::to_string(pid) + "/stat"));
}

std::vector<ProcessFacts> read_all_processes() {
  std::vector<ProcessFacts> processes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    pid_t pid = 0;
    // Processes are the entries whose whole name is a number; others, such as "self", are skipped.
    if (!parse_whole(entry.path().filename().native(), pid)) continue;
    if (auto facts = read_process(pid)) processes.push_back(*facts);
  }
  return processes;
}

bool process_environment_has(pid_t pid, std::string_view entry) {
  const auto environment = read_whole("/proc/" + std::to_string(pid) + "/environ");
  std::size_t at = 0;
  while (at < environment.size()) {
    auto end = environment.find('\0', at);
    if (end == std::string::npos) end = environment.size();
    // Entries end in NUL and are compared whole, so "A=1" does not match "A=12"; the caller passes
    // name and value together.
    if (std::string_view(environment).substr(at, end - at) == entry) return true;
    at = end + 1;
  }
  return false;
}

std::vector<pid_t> processes_carrying(std::string_view entry) {
  std::vector<pid_t> found;
  const uid_t self = ::getuid();
  for (const auto& process : read_all_processes()) {
    // This process may carry the entry itself, and a zombie has already ended and only waits to be
    // reaped.
    if (process.pid == ::getpid() || process.state == 'Z') continue;
    struct stat info{};
    const std::string dir = "/proc/" + std::to_string(process.pid);
    // Only the user's own: root may read every environment, and another
    // account may copy our marker into its own.
    if (::stat(dir.c_str(), &info) != 0 || info.st_uid != self) continue;
    if (process_environment_has(process.pid, entry)) found.push_back(process.pid);
  }
  return found;
}

// The system reuses pids, so the start time tells two holders of one pid apart: pid 42 started at
// tick 9000 gives "42-9000".
std::string run_id_of(const ProcessFacts& process) {
  return std::to_string(process.pid) + "-" + std::to_string(process.start_ticks);
}

std::optional<std::string> own_run_id() {
  auto self = read_process(::getpid());
  if (!self) return std::nullopt;
  return run_id_of(*self);
}

bool run_is_alive(std::string_view run_id) {
  auto dash = run_id.find('-');
  pid_t pid = 0;
  if (dash == std::string_view::npos || !parse_whole(run_id.substr(0, dash), pid)) return false;
  auto process = read_process(pid);
  // The id is rebuilt from whichever process holds the pid now, so a later process with the same
  // pid does not match.
  return process && process->state != 'Z' && run_id_of(*process) == run_id;
}

std::optional<double> start_time_in_epoch_seconds(const ProcessFacts& process) {
  std::istringstream stat(read_whole("/proc/stat"));
  std::string key;
  long long boot = 0;
  while (stat >> key) {
    if (key == "btime" && stat >> boot) {
      const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
      if (ticks_per_second <= 0) return std::nullopt;
      // Boot time plus ticks turned into seconds: a btime of 1000 and 250 ticks at 100 per second
      // give 1002.5.
      return static_cast<double>(boot) +
             static_cast<double>(process.start_ticks) / static_cast<double>(ticks_per_second);
    }
    // Skips the rest of the line, so that the next key read is the first word of a line.
    stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

}  // namespace brenvar::server
