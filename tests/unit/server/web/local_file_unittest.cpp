/*
 * Checks how a local file becomes an image record and which files are refused. The tests build
 * real files, links and a FIFO in a test folder, pass their paths to read_local_image() and look
 * at the JSON it returns, which holds either the image or an error. Recognising the image type
 * from the first bytes is tested on its own through sniff_image_type().
 */
#include "web/local_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "parsing/base64.hpp"
#include "support/test_folder.hpp"

namespace brenvar::server {
namespace {
namespace fs = std::filesystem;
using testing::TestFolder;

// The length is given because the data holds zero bytes, and a plain C string would end after the
// 8-byte signature.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);

TEST(LocalFileTest, ReturnsAnImageRecordForARealImage) {
  TestFolder folder;
  // The upper-case extension must be accepted, and the name must come back as written.
  auto file = folder.write("Shot.PNG", kPng);
  auto record = read_local_image(file.string());
  ASSERT_FALSE(record.contains("error")) << record.dump();
  EXPECT_EQ(record["name"], "Shot.PNG");
  // Size counts the raw bytes, 33 here, while the base64 text in data is 44 characters long.
  EXPECT_EQ(record["size"], kPng.size());
  EXPECT_EQ(record["type"], "image/png");
  EXPECT_EQ(record["data"], base64_encode(kPng));
}

TEST(LocalFileTest, RefusesAnythingButASmallRegularImageAtOnce) {
  TestFolder folder;
  fs::create_directory(folder / "folder.png");
  ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder / "zero.png");
  // The name ends in .png, so the extension check lets it pass and the content has to give it
  // away.
  fs::create_symlink("/proc/self/environ", folder / "environ.png");
  fs::create_symlink(folder.write("notes.txt", "secret notes\n"), folder / "link.png");
  folder.write("renamed.jpg", "just text, not a JPEG\n");
  // Starts as a real PNG and has 33 + 4096 = 4129 bytes, so with a cap of 1024 only its size can
  // be the reason.
  folder.write("big.png", kPng + std::string(4096, '\0'));
  folder.write("fake.svg", "<html><body>not svg</body></html>");

  struct Row {
    std::string path;
    std::size_t cap;
    // Part of the expected message, which shows the check that refused. "/dev/zero" fails on its
    // extension, while the link zero.png gets as far as the file type.
    const char* reason;
  } rows[] = {
      {(folder / "folder.png").string(), kLocalImageCap, "not a regular file"},
      // Opened without blocking: a FIFO with no writer must not hang us.
      {(folder / "pipe.png").string(), kLocalImageCap, "not a regular file"},
      {(folder / "zero.png").string(), kLocalImageCap, "not a regular file"},
      {"/dev/zero", kLocalImageCap, "extension"},
      {"/proc/self/environ", kLocalImageCap, "extension"},
      {(folder / "environ.png").string(), kLocalImageCap, "not an image"},
      {(folder / "link.png").string(), kLocalImageCap, "not an image"},
      {(folder / "renamed.jpg").string(), kLocalImageCap, "not an image"},
      {(folder / "fake.svg").string(), kLocalImageCap, "not an image"},
      {(folder / "big.png").string(), 1024, "larger than"},
      {(folder / "missing.png").string(), kLocalImageCap, "cannot open"},
      {"relative/shot.png", kLocalImageCap, "absolute"},
      {"", kLocalImageCap, "absolute"},
      {(folder / "notes.txt").string(), kLocalImageCap, "extension"},
      {(folder / "shot.png.txt").string(), kLocalImageCap, "extension"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto answer = read_local_image(row.path, row.cap);
    ASSERT_TRUE(answer.contains("error")) << answer.dump().substr(0, 200);
    EXPECT_NE(answer["error"].get<std::string>().find(row.reason), std::string::npos)
        << answer["error"];
    EXPECT_FALSE(answer.contains("data"));
  }
}

TEST(LocalFileTest, SniffsEachImageKindByItsFirstBytes) {
  using namespace std::string_literals;
  struct Row {
    // A std::string, because many heads contain zero bytes. "\x1c" and "ftyp" are separate
    // literals since f is a hex digit and would otherwise be read as part of the escape.
    std::string head;
    // Empty means not recognised. RIFF alone is not enough: the WEBP head is an image and the WAVE
    // head is not.
    const char* type;
  } rows[] = {
      {kPng, "image/png"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"GIF89a....", "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x10"s, ""},  // cut short: must not read past the end
      {"\0\0\0\x1c"
       "ftyp"s,
       ""},
      {std::string("II*\0", 4), "image/tiff"},
      {std::string("\0\0\0\x1c"
                   "ftypavif",
                   12),
       "image/avif"},
      {std::string("\0\0\0\x18"
                   "ftypheic",
                   12),
       "image/heic"},
      {"<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"  <svg viewBox='0 0 1 1'></svg>", "image/svg+xml"},
      {"#!/bin/sh\necho hi", ""},
      {"RIFF\x10\0\0\0WAVEfmt "s, ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(sniff_image_type(row.head), row.type);
  }
}

}  // namespace
}  // namespace brenvar::server
