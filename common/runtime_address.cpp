/*
 * Finds, writes, reads and removes a small per-user file holding one line of text, and masks the
 * key in a URL. Writing and reading both put the folder through the same ownership and mode check
 * before they touch the file. Writing throws when something fails, while reading gives nullopt.
 * Removal goes through reading, so it compares the text without its line break.
 */
#include "common/runtime_address.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brenvar::runtime_address {
namespace fs = std::filesystem;
namespace {

constexpr const char* kAppFolder = "mcp-brenvar";
constexpr const char* kFileName = "backend-url";

bool is_absolute(const std::optional<std::string>& value) {
  return value && fs::path(*value).is_absolute();
}

// Asks the open descriptor, not the path, so the file checked is the one then read. A group or
// other bit fails it: 0640 & 077 is 040.
bool is_private_file(int descriptor) {
  struct stat info{};
  return ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

fs::path folder(const EnvLookup& env) {
  if (auto runtime = env("XDG_RUNTIME_DIR"); is_absolute(runtime)) return fs::path(*runtime) / kAppFolder;
  fs::path state;
  if (auto value = env("XDG_STATE_HOME"); is_absolute(value)) {
    state = *value;
  } else {
    auto home = env("HOME");
    // An empty HOME counts as unset; the temporary directory then stands in for it.
    state = (home && !home->empty() ? fs::path(*home) : fs::temp_directory_path()) / ".local/state";
  }
  return state / kAppFolder / "run";
}

fs::path address_file(const EnvLookup& env) { return folder(env) / kFileName; }

std::optional<std::string> folder_problem(const fs::path& path, uid_t owner) {
  struct stat info{};
  // lstat does not follow links, so a symbolic link to a good folder is still refused as not a
  // folder.
  if (::lstat(path.c_str(), &info) != 0)
    return path.string() + " cannot be examined: " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return path.string() + " is not a folder";
  if (info.st_uid != owner) return path.string() + " belongs to another user";
  if ((info.st_mode & 077) != 0) return path.string() + " is open to other users";
  return std::nullopt;
}

void write(const fs::path& file, const std::string& text) {
  const fs::path dir = file.parent_path();
  std::error_code ec;
  // An error here is not looked at: if the parents are missing, the mkdir below fails and reports
  // it.
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + dir.string() + ": " + std::strerror(errno));
  // A folder that was already there passes mkdir as EEXIST, so its owner and mode are checked
  // here.
  if (auto problem = folder_problem(dir, ::getuid()))
    throw std::runtime_error(*problem + "; remove it or make it yours with mode 0700");

  // In the same folder, so the rename stays within one file system; the process id keeps two
  // writers apart.
  const fs::path temporary = dir / (std::string(kFileName) + ".tmp-" + std::to_string(::getpid()));
  int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0)
    throw std::runtime_error("cannot write " + temporary.string() + ": " + std::strerror(errno));
  const std::string line = text + "\n";
  // The mode given to open counts only for a file it creates, so fchmod also covers a leftover
  // one.
  const bool written = ::fchmod(descriptor, 0600) == 0 &&
                       ::write(descriptor, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                       ::fsync(descriptor) == 0;
  // Kept because close may change errno.
  const int saved = errno;
  ::close(descriptor);
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = written ? errno : saved;
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(error));
  }
}

std::optional<std::string> read(const fs::path& file) {
  if (folder_problem(file.parent_path(), ::getuid())) return std::nullopt;
  int descriptor = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::string text;
  if (is_private_file(descriptor)) {
    char buffer[1024];
    ssize_t got = 0;
    while (text.size() < 4096 && (got = ::read(descriptor, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    // A failed read drops what came before it, so part of an address is not returned.
    if (got < 0) text.clear();
  }
  ::close(descriptor);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

void remove_if_holds(const fs::path& file, const std::string& text) {
  // nullopt equals no text, so a missing or refused file is left alone.
  if (read(file) == text) ::unlink(file.c_str());
}

std::string hide_key(std::string_view url) {
  constexpr std::string_view kPrefix = "/k/";
  auto authority = url.find("://");
  auto start = url.find('/', authority == std::string_view::npos ? 0 : authority + 3);
  if (start == std::string_view::npos || url.substr(start, kPrefix.size()) != kPrefix)
    return std::string(url);
  auto end = url.find_first_of("/?#", start + kPrefix.size());
  return std::string(url.substr(0, start + kPrefix.size())) + "…" +
         std::string(end == std::string_view::npos ? std::string_view() : url.substr(end));
}

}  // namespace brenvar::runtime_address
