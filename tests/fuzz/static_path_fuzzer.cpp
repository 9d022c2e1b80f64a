// The part of a request path after "/static/", resolved against a small
// root with a neighbour outside it and a link out of it: whatever it
// resolves to is a regular file inside the root.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "web/static_files.hpp"

namespace fs = std::filesystem;
using namespace brenvar::server;

namespace {

// Builds the tree once per process and returns its "static" folder, which leaves secret.txt as a
// neighbour just outside the root. The process id in the name keeps fuzzers running at the same
// time apart.
fs::path make_root() {
  const auto base = fs::temp_directory_path() / ("brenvar-fuzz-static-" + std::to_string(::getpid()));
  fs::create_directories(base / "static" / "js");
  fs::create_directories(base / "static" / "css");
  std::ofstream(base / "static" / "index.html") << "<p>";
  std::ofstream(base / "static" / "js" / "app.js") << "1";
  std::ofstream(base / "static" / "css" / "a b.css") << "a";
  std::ofstream(base / "secret.txt") << "outside";
  // The error code keeps a failed link from throwing; the run then goes on without it.
  std::error_code ec;
  fs::create_symlink(base / "secret.txt", base / "static" / "js" / "out.js", ec);
  // atexit takes a plain function pointer, so the lambda can capture nothing and builds the path
  // again from the process id.
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(fs::temp_directory_path() /
                       ("brenvar-fuzz-static-" + std::to_string(::getpid())),
                   ignored);
  });
  return base / "static";
}

// Encodes every byte, even plain letters: 'a' is 0x61 and becomes "%61". The unsigned loop
// variable keeps both table indexes within 0 to 15 for bytes from 0x80 up.
std::string percent_encode_all(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root = make_root();
  // Must follow root, since canonical needs the folder to exist.
  static const fs::path canonical_root = fs::canonical(root);
  std::string_view relative(reinterpret_cast<const char*>(data), size);

  if (auto file = resolve_static_path(root, relative)) {
    std::error_code ec;
    FUZZ_CHECK(fs::is_regular_file(*file, ec));
    const auto real = fs::canonical(*file, ec);
    FUZZ_CHECK(!ec);
    // Compares whole path components, not characters, so a sibling such as "static2" would not
    // count as inside "static". Reaching the end of the root means that all its components
    // matched.
    auto [end, _] = std::mismatch(canonical_root.begin(), canonical_root.end(), real.begin(), real.end());
    FUZZ_CHECK(end == canonical_root.end());
    FUZZ_CHECK(real.filename() != "secret.txt");
    (void)content_type_for(*file);
  }
  // Decoding undoes any encoding, once.
  auto decoded = percent_decode(percent_encode_all(relative));
  // The percent sign is encoded too: "%41" becomes "%25%34%31" and must come back as "%41", not as
  // "A".
  FUZZ_CHECK(decoded && *decoded == relative);
  if (auto once = percent_decode(relative)) FUZZ_CHECK(once->size() <= relative.size());
  return 0;
}
