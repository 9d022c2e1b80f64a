/*
 * Reads an image by absolute path and returns it as a base64 record, or as a record with an error.
 * Cheap tests on the path come first, then the file is opened once, and its kind, size and content
 * are judged through that one descriptor. The reported type comes from the leading bytes, so the
 * extension only decides whether the file is opened at all.
 */
#include "web/local_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "parsing/ascii.hpp"
#include "parsing/base64.hpp"

namespace brenvar::server {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr() clamps to the text's length, so a shorter text just compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// The bytes at [at, at + length), or "" when the head is shorter: a short
// file must not be read past its end.
std::string_view bytes_at(std::string_view head, std::size_t at, std::size_t length) {
  return head.size() >= at + length ? head.substr(at, length) : std::string_view();
}

bool looks_like_svg(std::string_view head) {
  std::string text = ascii_lower(head);
  // Skips white space and the three bytes of a UTF-8 byte order mark, which may precede the
  // markup.
  auto start = text.find_first_not_of(" \t\r\n\xef\xbb\xbf");
  if (start == std::string::npos) return false;
  std::string_view rest(text.c_str() + start, text.size() - start);
  // An XML declaration or a comment can open other documents too, so "<svg" must also occur
  // somewhere in the head.
  return (starts_with(rest, "<?xml") || starts_with(rest, "<svg") ||
          starts_with(rest, "<!doctype svg") || starts_with(rest, "<!--")) &&
         text.find("<svg") != std::string::npos;
}

nlohmann::json error(std::string reason) { return {{"error", std::move(reason)}}; }

// Closes the descriptor on every return path below, so it must be built only after open() has
// succeeded.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

bool has_image_extension(std::string_view path) {
  static constexpr std::array<std::string_view, 13> kExtensions = {
      ".png",  ".jpg", ".jpeg", ".gif",  ".webp", ".bmp", ".svg",
      ".tiff", ".tif", ".ico",  ".heic", ".heif", ".avif"};
  // Lower-casing lets "/tmp/Photo.PNG" pass as ".png".
  std::string name = ascii_lower(path);
  return std::any_of(kExtensions.begin(), kExtensions.end(),
                     [&](std::string_view ext) { return name.ends_with(ext); });
}

std::string sniff_image_type(std::string_view head) {
  using namespace std::string_view_literals;
  // The `sv` suffix keeps the full length of a literal. The TIFF and icon signatures below hold
  // NUL bytes, at which a plain C string would end.
  if (starts_with(head, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(head, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with(head, "GIF87a"sv) || starts_with(head, "GIF89a"sv)) return "image/gif";
  // RIFF also holds sound and video, so the format name at offset 8, after the 4-byte size,
  // decides.
  if (starts_with(head, "RIFF"sv) && bytes_at(head, 8, 4) == "WEBP"sv) return "image/webp";
  if (starts_with(head, "BM"sv) && head.size() >= 26) return "image/bmp";
  if (starts_with(head, "II*\0"sv) || starts_with(head, "MM\0*"sv)) return "image/tiff";
  if (starts_with(head, "\0\0\1\0"sv) && head.size() >= 22) return "image/x-icon";
  if (bytes_at(head, 4, 4) == "ftyp"sv) {
    auto brand = bytes_at(head, 8, 4);
    if (brand == "avif"sv || brand == "avis"sv) return "image/avif";
    if (brand == "heic"sv || brand == "heix"sv || brand == "hevc"sv) return "image/heic";
    if (brand == "mif1"sv || brand == "msf1"sv) return "image/heif";
  }
  if (looks_like_svg(head)) return "image/svg+xml";
  return "";
}

nlohmann::json read_local_image(std::string_view path, std::size_t cap) {
  if (path.empty() || path.front() != '/') return error("the path must be absolute");
  if (path.find('\0') != std::string_view::npos) return error("the path holds a NUL byte");
  if (!has_image_extension(path)) return error("not an image file (by its extension)");

  const std::string file(path);
  // Non-blocking, so that a FIFO or a device named like an image cannot hang
  // the service; what it is gets checked on the open descriptor.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return error(std::string("cannot open the file: ") + std::strerror(errno));
  FdCloser closer{fd};

  struct stat info {};
  // Asks about the open descriptor, not the path, so the file inspected is the one that is read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0)
    return error(std::string("cannot inspect the file: ") + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return error("not a regular file");
  if (static_cast<std::size_t>(info.st_size) > cap)
    return error("the file is larger than " + std::to_string(cap / (1024 * 1024)) + " MB");

  std::string bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  // read() may return less than asked, so it repeats until the size is reached. An interrupted
  // call is retried, and 0 means the file became shorter since fstat.
  while (got < bytes.size()) {
    auto n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error(std::string("cannot read the file: ") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Drops the unfilled tail, so a shortened file does not end in NUL bytes.
  bytes.resize(got);

  std::string type = sniff_image_type(std::string_view(bytes).substr(0, 512));
  if (type.empty()) return error("the file's content is not an image");
  // "size" counts the file's bytes, not the longer base64 text.
  return {{"name", std::filesystem::path(file).filename().string()},
          {"size", bytes.size()},
          {"type", type},
          {"data", base64_encode(bytes)}};
}

}  // namespace brenvar::server
