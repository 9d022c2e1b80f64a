/*
 * Checks a PNG by walking its chunks from the signature to the end chunk, without inflating any
 * pixels. read makes one pass: each chunk is bounds-checked, then its name and checksum are
 * verified, and only then is its content used. Flags gathered on the way (header, palette, end,
 * the run of image data) are judged after the loop, when the whole file has been seen. The first
 * rule broken ends the walk with a text from broken; otherwise the caller gets the size and
 * whether a rotation may apply.
 */
#include "answers/png_structure.hpp"

#include <zlib.h>

#include <cstdint>

namespace brenvar::server::png_structure {
namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
// Also the largest 32-bit int, so a width or height checked against it survives the cast to int in
// read.
constexpr std::uint32_t kLargestLength = 0x7fffffffu;

// Most significant byte first, so 00 00 01 00 gives 256. The caller must make sure four bytes
// exist from `at`, as indexing is unchecked; unsigned char keeps bytes above 0x7f from being
// sign-extended.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

bool is_chunk_type(std::string_view type) {
  for (char c : type)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

bool valid_depth(int colour_type, int depth) {
  switch (colour_type) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

std::string broken(std::string_view why) { return "it is not a whole PNG picture: " + std::string(why); }

}  // namespace

bool has_signature(std::string_view bytes) { return bytes.substr(0, kSignature.size()) == kSignature; }

std::variant<Header, std::string> read(std::string_view bytes) {
  if (!has_signature(bytes)) return broken("the PNG signature is missing");
  Header header;
  bool seen_header = false, seen_palette = false, seen_end = false;
  enum { kNoData, kInData, kAfterData } data = kNoData;
  int colour_type = 0;
  // The compressed stream's first two bytes, collected across chunks because one IDAT may hold a
  // single byte or none. 78 9c passes the test after the loop: 0x789c is 30876, which is 996 * 31.
  unsigned char stream_start[2];
  std::size_t stream_bytes = 0;
  std::size_t at = kSignature.size();
  while (at < bytes.size()) {
    if (bytes.size() - at < 12) return broken("it is cut short inside a chunk");
    const std::uint32_t length = big_endian(bytes, at);
    if (length > kLargestLength) return broken("a chunk claims an impossible length");
    // The check for 12 bytes above keeps this subtraction from wrapping, and the slices below rely
    // on both checks.
    if (bytes.size() - at - 12 < length) return broken("it is cut short inside a chunk");
    const std::string_view type = bytes.substr(at + 4, 4);
    const std::string_view body = bytes.substr(at + 8, length);
    if (!is_chunk_type(type)) return broken("a chunk has no valid name");
    // The checksum covers the name and the data: a byte changed on the way fails here.
    const auto checksum = crc32_z(crc32_z(0, reinterpret_cast<const Bytef*>(type.data()), 4),
                                  reinterpret_cast<const Bytef*>(body.data()), body.size());
    if (checksum != big_endian(bytes, at + 8 + length))
      return broken("the checksum of its " + std::string(type) + " chunk does not match (damaged)");

    if (!seen_header) {
      if (type != "IHDR" || length != 13) return broken("it does not begin with its header");
      const std::uint32_t width = big_endian(body, 0), height = big_endian(body, 4);
      const int depth = static_cast<unsigned char>(body[8]);
      colour_type = static_cast<unsigned char>(body[9]);
      if (width == 0 || height == 0 || width > kLargestLength || height > kLargestLength)
        return broken("its header gives an impossible size");
      if (!valid_depth(colour_type, depth) || body[10] != 0 || body[11] != 0 ||
          (body[12] != 0 && body[12] != 1))
        return broken("its header names a format that does not exist");
      header.width = static_cast<int>(width);
      header.height = static_cast<int>(height);
      seen_header = true;
    } else if (type == "IHDR") {
      return broken("it has a second header");
    } else if (type == "PLTE") {
      seen_palette = true;
    } else if (type == "eXIf") {
      header.may_be_turned = true;
    } else if (type == "IEND") {
      if (length != 0) return broken("its end chunk carries data");
      // `break` skips the shared step at the loop's end, so `at` moves past this chunk here; the
      // size comparison after the loop then catches trailing bytes.
      at += 12;
      seen_end = true;
      break;
    } else if (type != "IDAT" && type[0] >= 'A' && type[0] <= 'Z') {
      // A capital first letter marks a chunk readers must understand; others, such as tEXt, pass
      // once their checksum matches.
      return broken("it has a critical chunk " + std::string(type) + " that no reader knows");
    }

    if (type == "IDAT") {
      if (data == kAfterData) return broken("its image data is split by other chunks");
      data = kInData;
      for (std::size_t i = 0; i < body.size() && stream_bytes < 2; ++i)
        stream_start[stream_bytes++] = static_cast<unsigned char>(body[i]);
    } else if (data == kInData) {
      data = kAfterData;
    }
    // Length, name and checksum take 12 bytes, so the 13-byte header moves `at` from 8 to 33.
    at += 12 + length;
  }
  if (!seen_end) return broken("it is cut short: the end chunk is missing");
  if (at != bytes.size()) return broken("bytes follow its end chunk");
  if (data == kNoData) return broken("it holds no image data");
  if (colour_type == 3 && !seen_palette) return broken("its palette is missing");
  // The compressed stream's own header: deflate, a window it may have, no
  // preset dictionary, and its check bits.
  if (stream_bytes < 2 || (stream_start[0] & 0x0f) != 8 || (stream_start[0] >> 4) > 7 ||
      (stream_start[0] * 256 + stream_start[1]) % 31 != 0 || (stream_start[1] & 0x20) != 0)
    return broken("its image data is not a compressed stream");
  return header;
}

}  // namespace brenvar::server::png_structure
