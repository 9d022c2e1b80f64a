#include "core/download_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/environment.hpp"

namespace brenvar {

namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr int kMaxVariants = 9999;

bool forbidden(unsigned char c) { return c < 0x20 || c == 0x7F || c == '/' || c == '\\'; }

// At most `limit` bytes of `text`, cut before a UTF-8 continuation byte.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The dot of the extension; none for a name that is only an extension.
std::size_t extension_at(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

std::string fitted(std::string_view stem, std::string_view tail) {
  if (tail.size() >= kMaxNameBytes) return std::string(utf8_prefix(std::string(stem) + std::string(tail), kMaxNameBytes));
  return std::string(utf8_prefix(stem, kMaxNameBytes - tail.size())) + std::string(tail);
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  // Only the last part of a path names the file.
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (unsigned char c : suggested) name.push_back(forbidden(c) ? '_' : static_cast<char>(c));
  if (!is_valid_utf8(name)) {
    for (char& c : name) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '_';
    }
  }
  const std::size_t first = name.find_first_not_of(". ");
  const std::size_t last = name.find_last_not_of(". ");
  if (first == std::string::npos) return "download";
  name = name.substr(first, last - first + 1);
  const std::size_t ext = extension_at(name);
  return fitted(std::string_view(name).substr(0, ext), std::string_view(name).substr(ext));
}

std::optional<std::string> free_download_name(std::string_view name,
                                              const std::function<bool(const std::string&)>& taken) {
  if (!taken(std::string(name))) return std::string(name);
  const std::size_t ext = extension_at(name);
  for (int n = 1; n <= kMaxVariants; ++n) {
    std::string candidate =
        fitted(name.substr(0, ext), " (" + std::to_string(n) + ")" + std::string(name.substr(ext)));
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

std::variant<std::string, DownloadFileError> create_download_file(const std::string& folder,
                                                                  std::string_view suggested) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return DownloadFileError{folder, error.message()};

  std::string path;
  int failure = 0;
  // "Taken" is decided by the exclusive create itself: a name another
  // program holds is passed over, and nothing that exists is ever replaced.
  auto name = free_download_name(safe_download_name(suggested), [&](const std::string& candidate) {
    const std::string full = folder + "/" + candidate;
    const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      path = full;
      return false;
    }
    if (errno == EEXIST) return true;
    failure = errno;
    return false;  // ends the search: the folder itself refuses
  });
  if (failure != 0) return DownloadFileError{folder, std::strerror(failure)};
  if (!name) return DownloadFileError{folder, "every variant of the file name is taken"};
  return path;
}

}  // namespace brenvar
