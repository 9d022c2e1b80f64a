/*
 * Finds temporaries by the PID at the end of their names and deletes those whose writer can no
 * longer finish them. temporary_owner reads the PID, writer_is_gone compares that process with the
 * file's write time, and a file whose times cannot be read is kept.
 */
#include "storage/stale_temporaries.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <charconv>

#include "processes/process_table.hpp"

namespace brenvar::server {
namespace fs = std::filesystem;

std::optional<pid_t> temporary_owner(std::string_view file_name) {
  constexpr std::string_view kMark = ".tmp-";
  // The last mark counts: a.tmp-1.tmp-42 gives 42, while a.tmp-42x, a.tmp- and .tmp-42 give
  // nothing.
  const auto at = file_name.rfind(kMark);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const auto digits = file_name.substr(at + kMark.size());
  pid_t pid = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || pid <= 0)
    return std::nullopt;
  return pid;
}

namespace {

bool writer_is_gone(pid_t pid, const fs::path& file) {
  auto process = read_process(pid);
  // A zombie has ended and writes nothing more, so it counts as gone.
  if (!process || process->state == 'Z') return true;
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return false;
  auto started = start_time_in_epoch_seconds(*process);
  // For a file written at 1000.0, a process started at 1000.8 keeps it; one started at 1001.5 must
  // have reused the PID, so the file goes.
  const double written = static_cast<double>(info.st_mtim.tv_sec) +
                         static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  // A second of slack for the clock-tick rounding of the start time.
  return started && *started > written + 1.0;
}

}  // namespace

int remove_stale_temporaries(const fs::path& dir) {
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    auto owner = temporary_owner(entry.path().filename().native());
    if (!owner || !entry.is_regular_file(ec) || !writer_is_gone(*owner, entry.path())) continue;
    if (fs::remove(entry.path(), ec)) {
      spdlog::info("removed {}, left by a save that did not finish", entry.path().string());
      ++removed;
    }
  }
  return removed;
}

}  // namespace brenvar::server
