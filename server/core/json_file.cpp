/*
 * Reads a JSON object from disk and writes it back whole. Loading does not throw on malformed
 * text: it renames the bad file and hands back the caller's fallback. Saving builds a complete
 * sibling file first and renames it over the target last, so an error on the way removes the
 * sibling and leaves the target as it was.
 */
#include "core/json_file.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brenvar::server {
namespace fs = std::filesystem;
namespace {

// Gives 16 characters, such as 8 date digits, T, 6 time digits and Z, with no colons or spaces to
// trouble a file name.
std::string utc_stamp() {
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

[[noreturn]] void fail(const fs::path& file, const std::string& what) {
  throw std::runtime_error("cannot save " + file.string() + ": " + what +
                           " (check that the folder exists and is writable)");
}

}  // namespace

JsonFile::JsonFile(fs::path file) : file_(std::move(file)) {}

nlohmann::json JsonFile::load(const nlohmann::json& fallback) const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return fallback;
  std::stringstream text;
  text << in.rdbuf();
  auto document = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) {
    move_aside(document.is_discarded() ? "not valid JSON" : "not a JSON object");
    return fallback;
  }
  return document;
}

void JsonFile::move_aside(const std::string& reason) const {
  fs::path aside = file_;
  aside += ".corrupt-" + utc_stamp();
  std::error_code ec;
  fs::rename(file_, aside, ec);
  if (ec)
    spdlog::error("{} is {} and could not be moved aside ({}); using defaults", file_.string(),
                  reason, ec.message());
  else
    spdlog::warn("{} was {}; kept it as {} and started from defaults", file_.string(), reason,
                 aside.string());
}

void JsonFile::save(const nlohmann::json& document) const {
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) fail(file_, ec.message());

  // Invalid UTF-8 inside a string is written as the replacement character; the default handler
  // would throw instead.
  const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // The temporary file sits beside the target because rename is atomic within one file system. The
  // process id keeps two processes from writing the same one.
  fs::path temporary = file_;
  temporary += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail(file_, std::strerror(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    auto n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, since the cleanup calls below may change errno.
      int error = errno;
      ::close(fd);
      fs::remove(temporary, ec);
      fail(file_, std::strerror(error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int error = errno;
    fs::remove(temporary, ec);
    fail(file_, std::strerror(error));
  }
  if (::rename(temporary.c_str(), file_.c_str()) != 0) {
    int error = errno;
    fs::remove(temporary, ec);
    fail(file_, std::strerror(error));
  }
}

}  // namespace brenvar::server
