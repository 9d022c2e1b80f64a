#pragma once

// A save writes NAME.tmp-PID and renames it over NAME; a save killed between
// the two leaves the temporary behind. A start removes those of processes
// that are gone.

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace brenvar::server {

// The PID of a NAME.tmp-PID file name, else nothing.
std::optional<pid_t> temporary_owner(std::string_view file_name);

// Removes the NAME.tmp-PID files in `dir` whose writer is gone: no process
// has that PID, or the one that has it started after the file was last
// written. Returns how many it removed.
int remove_stale_temporaries(const std::filesystem::path& dir);

}  // namespace brenvar::server
