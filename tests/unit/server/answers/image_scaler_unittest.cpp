/*
 * Checks how a picture is examined and then made to fit a number of bytes. inspect() or
 * inspect_structure() yields an ImageInfo, or a string saying why the bytes are refused, and fit()
 * takes that info with the same bytes and the room. fit() hands back the original where it may,
 * else a JPEG or WebP, and an empty result when the room is too small. The pictures are noise,
 * which compresses badly, so a small room really forces scaling.
 */
#include "answers/image_scaler.hpp"

#include <gtest/gtest.h>

#include "support/test_images.hpp"

namespace brenvar::server::image_scaler {
namespace {
using testing::noise;

// Unwraps the result for tests that expect a picture. A refusal is recorded as a failure with its
// reason, and an empty ImageInfo is returned so that the caller's own checks still run.
ImageInfo inspected(const std::string& bytes) {
  auto result = inspect(bytes);
  if (auto* why = std::get_if<std::string>(&result)) ADD_FAILURE() << *why;
  return std::get_if<ImageInfo>(&result) ? std::get<ImageInfo>(result) : ImageInfo{};
}

TEST(ImageScalerTest, InspectNamesWhatTheBytesAreAndWhetherAgentsTakeThem) {
  const auto picture = noise(40, 30);
  // mime_type stays empty for a format that is not sent as it is, such as TIFF, while the width
  // and height are still filled in. translucent follows the alpha values, not the presence of a
  // band: 128 sets it, 255 does not.
  struct Row {
    const char* name;
    std::string bytes;
    const char* mime_type;
    bool agent_ready;
    bool translucent;
  } rows[] = {
      {"png", testing::png(picture), "image/png", true, false},
      {"jpeg", testing::jpeg(picture), "image/jpeg", true, false},
      {"tiff is converted before it is sent", testing::tiff(picture), "", false, false},
      {"png with see-through pixels", testing::png(testing::with_alpha(picture, 128)), "image/png",
       true, true},
      // An alpha band that is opaque everywhere needs no format that keeps it.
      {"png with an opaque alpha band", testing::png(testing::with_alpha(picture, 255)),
       "image/png", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto info = inspected(row.bytes);
    EXPECT_EQ(info.mime_type, row.mime_type);
    EXPECT_EQ(info.agent_ready, row.agent_ready);
    EXPECT_EQ(info.translucent, row.translucent);
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 30);
  }
}

TEST(ImageScalerTest, RefusesBytesThatAreNotAWholePicture) {
  const auto whole = testing::png(noise(64, 64));
  const std::string rows[] = {
      "",
      "plain text, not a picture",
      std::string(4096, '\x07'),
      whole.substr(0, whole.size() / 2),  // cut short: the header alone reads fine
      whole.substr(0, 8),                 // only the PNG signature
  };
  for (const auto& bytes : rows) {
    // The size names the row, since the bytes themselves may not be printable.
    SCOPED_TRACE(bytes.size());
    auto result = inspect(bytes);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_FALSE(std::get<std::string>(result).empty());
  }
}

TEST(ImageScalerTest, KeepsTheOriginalWhenItIsAgentReadyAndFits) {
  const auto bytes = testing::png(noise(50, 20));
  // The room equals the size exactly, so the limit is inclusive: one byte less and the original
  // could not be kept.
  const auto fitted = fit(bytes, inspected(bytes), bytes.size());
  ASSERT_TRUE(fitted);
  EXPECT_TRUE(fitted->original);
  EXPECT_EQ(fitted->bytes, bytes);
  EXPECT_EQ(fitted->mime_type, "image/png");
  EXPECT_EQ(fitted->width, 50);
  EXPECT_EQ(fitted->height, 20);
}

// Scaled pictures keep their aspect ratio, never grow, fit their room and
// read back as what they claim to be.
TEST(ImageScalerTest, ScalesDownKeepingTheAspectRatioUntilItFits) {
  // room counts raw bytes of the encoded picture, not Base64 characters. scaled tells whether the
  // width must shrink or stay as it was.
  struct Row {
    const char* name;
    std::string bytes;
    std::size_t room;
    const char* mime_type;
    bool scaled;
  } rows[] = {
      {"wide png, a tenth of its size", testing::png(noise(1200, 400)), 150000, "image/jpeg", true},
      {"tall png, small room", testing::png(noise(300, 900)), 40000, "image/jpeg", true},
      {"see-through png keeps its alpha", testing::png(testing::with_alpha(noise(600, 600), 128)),
       100000, "image/webp", true},
      // Agents take no TIFF: converted even though the bytes fit.
      {"tiff that fits", testing::tiff(noise(120, 80)), 1000000, "image/jpeg", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto info = inspected(row.bytes);
    const auto fitted = fit(row.bytes, info, row.room);
    ASSERT_TRUE(fitted);
    EXPECT_FALSE(fitted->original);
    // JPEG has no alpha channel, so a translucent picture has to go to WebP to keep its
    // see-through pixels.
    EXPECT_EQ(fitted->mime_type, row.mime_type);
    EXPECT_LE(fitted->bytes.size(), row.room);
    EXPECT_EQ(fitted->width < info.width, row.scaled);
    EXPECT_LE(fitted->width, info.width);
    EXPECT_LE(fitted->height, info.height);
    const double ratio = static_cast<double>(info.width) / info.height;
    // Whole pixels cannot hold a ratio exactly, so two percent is allowed: 1200x400 has the ratio
    // 3 and may end between 2.94 and 3.06.
    EXPECT_NEAR(static_cast<double>(fitted->width) / fitted->height, ratio, ratio * 0.02);

    // Inspecting the output again shows that its bytes agree with the reported type and size, and
    // that transparency was neither lost nor gained.
    const auto back = inspected(fitted->bytes);
    EXPECT_EQ(back.mime_type, row.mime_type);
    EXPECT_EQ(back.width, fitted->width);
    EXPECT_EQ(back.height, fitted->height);
    EXPECT_EQ(back.translucent, info.translucent);
  }
}

TEST(ImageScalerTest, GivesUpBelowTheSmallestUsefulSize) {
  const auto bytes = testing::png(noise(2000, 1000));
  // No useful version of 2000x1000 pixels goes into 200 bytes, which gives an empty result and not
  // an exception.
  EXPECT_FALSE(fit(bytes, inspected(bytes), 200));
  // A picture already smaller than that is never enlarged to try.
  const auto small = testing::png(noise(100, 60));
  // One byte too little rules out the original, so the picture must be encoded anew, yet its
  // 100x60 pixels are kept.
  const auto fitted = fit(small, inspected(small), small.size() - 1);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->width, 100);
  EXPECT_EQ(fitted->height, 60);
}

// A PNG passed on as it is is only checked in its structure; one that has
// to be made smaller is decoded then, for its transparency and to prove it.
TEST(ImageScalerTest, DecodesAPngCheckedByItsStructureOnlyWhenItMustBeMadeSmaller) {
  const auto opaque = testing::png(testing::with_alpha(noise(600, 400), 255));
  const auto see_through = testing::png(testing::with_alpha(noise(600, 400), 128));
  struct Row {
    const char* name;
    // A reference to one of the two strings above, which outlive the table.
    const std::string& bytes;
    const char* scaled_type;
  } rows[] = {
      {"an opaque alpha band goes to JPEG", opaque, "image/jpeg"},
      {"see-through pixels go to WebP", see_through, "image/webp"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = inspect_structure(row.bytes);
    // The streamed std::get runs only when the assertion fails; on success the variant holds no
    // string and std::get would throw.
    ASSERT_TRUE(std::holds_alternative<ImageInfo>(result)) << std::get<std::string>(result);
    const auto info = std::get<ImageInfo>(result);
    // With the pixels unread, translucent is not settled yet, so it is not checked here; the type
    // chosen by the smaller fit below shows it.
    EXPECT_FALSE(info.pixels_read);
    EXPECT_EQ(info.mime_type, "image/png");
    EXPECT_TRUE(info.agent_ready);
    EXPECT_EQ(info.width, 600);
    EXPECT_EQ(info.height, 400);

    const auto as_is = fit(row.bytes, info, row.bytes.size());
    ASSERT_TRUE(as_is);
    EXPECT_TRUE(as_is->original);
    // A quarter of the size cannot be met by the original, which makes fit() decode the pixels and
    // pick the format by their alpha.
    const auto smaller = fit(row.bytes, info, row.bytes.size() / 4);
    ASSERT_TRUE(smaller);
    EXPECT_EQ(smaller->mime_type, row.scaled_type);
  }

  // Other formats, and a PNG whose structure is broken, are decoded at once.
  const auto jpeg = testing::jpeg(noise(40, 30));
  auto jpeg_info = inspect_structure(jpeg);
  ASSERT_TRUE(std::holds_alternative<ImageInfo>(jpeg_info));
  EXPECT_TRUE(std::get<ImageInfo>(jpeg_info).pixels_read);
  EXPECT_TRUE(std::holds_alternative<std::string>(inspect_structure(opaque.substr(0, opaque.size() / 2))));

  // Sound in its structure but not a picture inside: refused once decoded.
  auto broken = opaque;
  const auto data = broken.find("IDAT") + 4 + 2;  // past the compressed stream's header
  // The first IDAT chunk must hold at least 2 + 4096 bytes of data, or this would overwrite its
  // checksum and the chunk after it.
  for (std::size_t i = data; i < data + 4096; ++i) broken[i] = '\x55';
  // This is the offset of the four length bytes in front of the chunk type; the checksum's own
  // place follows from them below.
  const auto crc_at = broken.find("IDAT") - 4;
  // The length is stored with its highest byte first. Each byte goes through unsigned char,
  // because a negative char would spread its sign over the higher bits.
  const std::uint32_t length = (static_cast<unsigned char>(broken[crc_at]) << 24) |
                               (static_cast<unsigned char>(broken[crc_at + 1]) << 16) |
                               (static_cast<unsigned char>(broken[crc_at + 2]) << 8) |
                               static_cast<unsigned char>(broken[crc_at + 3]);
  // A PNG checksum covers the type and the data but not the length, hence the start at crc_at + 4
  // and the 4 extra bytes.
  const auto checksum = testing::crc_of(std::string_view(broken).substr(crc_at + 4, 4 + length));
  // The checksum lies behind 4 bytes of length, 4 of type and the data. It is written highest byte
  // first, with shifts of 24, 16, 8 and 0, so the damaged chunk still passes a checksum test.
  for (int i = 0; i < 4; ++i)
    broken[crc_at + 8 + length + i] = static_cast<char>(checksum >> (24 - 8 * i));
  auto broken_info = inspect_structure(broken);
  ASSERT_TRUE(std::holds_alternative<ImageInfo>(broken_info));
  // Damaged pixels raise an exception, unlike a room that is too small, which gives an empty
  // result.
  EXPECT_THROW(fit(broken, std::get<ImageInfo>(broken_info), broken.size() / 4), std::runtime_error);
}

}  // namespace
}  // namespace brenvar::server::image_scaler
