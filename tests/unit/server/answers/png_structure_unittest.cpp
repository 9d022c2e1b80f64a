/*
 * Checks the reader that judges a PNG by its chunks without decoding pixels. Small helpers build
 * files by hand: be32() and chunk() frame the data, header() and compressed() fill it, and
 * minimal() joins them into a valid one-pixel picture. read() returns a Header for a sound file
 * and otherwise a string with the reason. Since chunk() adds a matching checksum, a faulty file
 * made with it is refused for the rule under test and not for its checksum.
 */
#include "answers/png_structure.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/test_images.hpp"

namespace brenvar::server::png_structure {
namespace {

// PNG stores its integers with the highest byte first: 1000 becomes 00 00 03 e8.
std::string be32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// A chunk with its length and a checksum that matches, whatever it holds.
std::string chunk(const std::string& type, const std::string& body) {
  // The inner call's result seeds the outer one, giving one checksum over type and body as PNG
  // asks; the length is left out. For an empty body the type's checksum passes through unchanged.
  const auto crc = crc32(crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4),
                         reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<std::uint32_t>(body.size())) + type + body + be32(static_cast<std::uint32_t>(crc));
}

// The body is 13 bytes: two sizes of four, depth, colour type, and zeros for compression, filter
// and interlace. The defaults mean 8-bit red, green and blue.
std::string header(std::uint32_t width, std::uint32_t height, int depth = 8, int colour_type = 2) {
  return chunk("IHDR", be32(width) + be32(height) +
                           std::string{static_cast<char>(depth), static_cast<char>(colour_type), 0, 0, 0});
}

std::string compressed(const std::string& raw) {
  // compressBound() gives the worst case, and compress() then puts the real length into size.
  // Without the resize below, unused zero bytes would trail the stream.
  uLongf size = compressBound(raw.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  out.resize(size);
  return out;
}

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);
// One red pixel: a filter byte, then red, green and blue.
const std::string kPixelData = compressed(std::string("\0\xff\0\0", 4));
// With no data this chunk takes 12 bytes, 4 each for length, type and checksum, which is why a
// test below cuts 12 bytes off to remove it.
const std::string kEnd = chunk("IEND", "");

// Extra chunks go between the header and the image data, so one call can test how a single chunk
// changes the verdict on a sound file.
std::string minimal(const std::string& between = "") {
  return kSignature + header(1, 1) + between + chunk("IDAT", kPixelData) + kEnd;
}

TEST(PngStructure, ReadsTheSizeOfWholePngsWithoutTheirPixels) {
  const auto picture = testing::noise(40, 30);
  // may_be_turned is set by an eXIf chunk even when it holds just two bytes. The chunk zzZz is
  // skipped because a lower-case first letter marks it as ancillary, and the split stream has to
  // be followed from one IDAT chunk into the next.
  struct Row {
    const char* name;
    std::string bytes;
    int width, height;
    bool may_be_turned;
  } rows[] = {
      {"one pixel, made by hand", minimal(), 1, 1, false},
      {"noise from the image library", testing::png(picture), 40, 30, false},
      {"with an alpha band", testing::png(testing::with_alpha(picture, 128)), 40, 30, false},
      {"image data in two chunks", kSignature + header(1, 1) + chunk("IDAT", kPixelData.substr(0, 3)) +
                                       chunk("IDAT", kPixelData.substr(3)) + kEnd,
       1, 1, false},
      {"an ancillary chunk we do not know", minimal(chunk("zzZz", "anything")), 1, 1, false},
      {"metadata that may turn it", minimal(chunk("eXIf", "MM")), 1, 1, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = read(row.bytes);
    ASSERT_TRUE(std::holds_alternative<Header>(result)) << std::get<std::string>(result);
    const auto& got = std::get<Header>(result);
    EXPECT_EQ(got.width, row.width);
    EXPECT_EQ(got.height, row.height);
    EXPECT_EQ(got.may_be_turned, row.may_be_turned);
  }
}

TEST(PngStructure, RefusesWhatIsNotOneWholeSoundPng) {
  const std::string whole = testing::png(testing::noise(64, 64));
  std::string flipped = whole;
  flipped[whole.size() / 2] ^= 0x10;  // inside the image data: its checksum no longer matches
  // why is a fragment of the expected message, so a row fails if its file is refused for another
  // reason. Depth 4 is not allowed with colour type 2, which takes 8 or 16, colour type 3 needs a
  // palette chunk, and the capital first letter of ABCD marks it as critical.
  struct Row {
    const char* name;
    std::string bytes;
    const char* why;
  } rows[] = {
      {"nothing", "", "signature"},
      {"text", "plain text, not a picture", "signature"},
      {"the signature alone", kSignature, "end chunk is missing"},
      {"cut short in the middle", whole.substr(0, whole.size() / 2), "cut short"},
      {"cut short before the end chunk", whole.substr(0, whole.size() - 12), "end chunk is missing"},
      {"a byte changed on the way", flipped, "checksum"},
      {"bytes after the end", whole + "x", "follow its end"},
      {"no header first", kSignature + chunk("IDAT", kPixelData) + header(1, 1) + kEnd, "header"},
      {"a second header", minimal(header(1, 1)), "second header"},
      {"no width", kSignature + header(0, 1) + chunk("IDAT", kPixelData) + kEnd, "size"},
      {"a depth its colour type cannot have", kSignature + header(1, 1, 4, 2) + chunk("IDAT", kPixelData) + kEnd,
       "format"},
      {"a palette picture without its palette", kSignature + header(1, 1, 8, 3) + chunk("IDAT", kPixelData) + kEnd,
       "palette"},
      {"no image data", kSignature + header(1, 1) + kEnd, "no image data"},
      {"image data split by another chunk",
       kSignature + header(1, 1) + chunk("IDAT", kPixelData.substr(0, 3)) + chunk("tEXt", "a") +
           chunk("IDAT", kPixelData.substr(3)) + kEnd,
       "split"},
      {"image data that is not a compressed stream",
       kSignature + header(1, 1) + chunk("IDAT", std::string(16, '\x07')) + kEnd, "compressed stream"},
      {"a critical chunk no reader knows", minimal(chunk("ABCD", "")), "critical"},
      {"an end chunk with data", kSignature + header(1, 1) + chunk("IDAT", kPixelData) + chunk("IEND", "x"),
       "end chunk"},
      {"a chunk longer than the file", kSignature + be32(1000) + "IHDR" + std::string(20, '\0'), "cut short"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = read(row.bytes);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    // A fragment is searched for, so the rest of the message may be reworded; the full text is
    // printed on failure.
    EXPECT_NE(std::get<std::string>(result).find(row.why), std::string::npos) << std::get<std::string>(result);
  }
}

}  // namespace
}  // namespace brenvar::server::png_structure
