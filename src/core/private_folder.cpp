/*
 * Makes a folder private to its user: make_private_tree creates it, then passes it and the entries
 * below it to narrow.
 */
#include "core/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brenvar {
namespace fs = std::filesystem;
namespace {

void narrow(const fs::path& path, mode_t folder_mode, mode_t file_mode) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::getuid()) return;
  // A file only loses bits: 0755 becomes 0600, 0444 becomes 0400. Other types, links included,
  // keep their mode, so chmod, which would follow a link, is not called.
  const mode_t wanted = S_ISDIR(info.st_mode)   ? folder_mode
                        : S_ISREG(info.st_mode) ? (info.st_mode & 0700 & file_mode)
                                                : info.st_mode & 07777;
  if ((info.st_mode & 07777) != wanted) ::chmod(path.c_str(), wanted);
}

}  // namespace

bool make_private_tree(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info{};
  // EEXIST also covers a file or link of that name; lstat rejects both.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  narrow(folder, 0700, 0600);
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    narrow(it->path(), 0700, 0600);
  return true;
}

}  // namespace brenvar
