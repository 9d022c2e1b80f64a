/*
 * Checks the notes that tell what became of each image in an answer: changed() for one scaled or
 * converted, unchanged() for one passed on as it was. widest() has to bound them both. The exact
 * strings fix the wording, and the remaining tests cover how names and types are cleaned and how
 * notes are joined to the text.
 */
#include "answers/image_notes.hpp"

#include <gtest/gtest.h>

namespace brenvar::server::image_notes {
namespace {

// The room of an answer is measured with the widest note before the images
// are scaled; a real note longer than that would push the line over its limit.
TEST(ImageNotesTest, NoNoteIsWiderThanTheWidest) {
  // The limit of one tool result comes first, that of one image second; changed() writes them into
  // its reason, so they count towards the width.
  const Limits limits{8 * 1024 * 1024, 5 * 1024 * 1024};
  const Original originals[] = {
      {1, "shot.png", "image/png", 6 * 1024 * 1024, 3648, 2052},
      {10, "tiny.bmp", "image/bmp", 70, 9, 9},
      {2, "photo.jpg", "image/jpeg", 1023, 10000, 99},
  };
  const std::size_t sizes[] = {
      0, 999, 1023, 1024 * 99 + 1000, 1024 * 1024 - 20, 1024 * 1024, 1024 * 1024 * 1024 - 1};
  for (const auto& original : originals) {
    const auto widest_note = widest(original, limits);
    for (std::size_t bytes : sizes) {
      // The full size gives the wording for a conversion, a smaller one that for scaling: a third
      // of 3648x2052 plus one is 1217x685.
      for (const auto& [width, height] :
           {std::pair{original.width, original.height}, std::pair{1, 1},
            std::pair{original.width / 3 + 1, original.height / 3 + 1}}) {
        for (Reason reason : {Reason::result_limit, Reason::size_limit, Reason::format}) {
          for (const char* type : {"image/jpeg", "image/webp"}) {
            const auto note = changed(original, {type, bytes, width, height}, reason, limits);
            SCOPED_TRACE(note);
            EXPECT_LE(note.size(), widest_note.size());
          }
        }
      }
    }
    EXPECT_LE(unchanged(original).size(), widest_note.size());
  }
}

TEST(ImageNotesTest, NotesSayWhatWasSentAndWhy) {
  const Limits limits{8 * 1024 * 1024, 1024 * 1024};
  const Original shot{1, "shot.png", "image/png", 6 * 1024 * 1024, 3648, 2052};
  EXPECT_EQ(changed(shot, {"image/jpeg", 2411724, 2673, 1504}, Reason::result_limit, limits),
            "[Image 1 (shot.png: image/png, 6 MiB, 3648x2052) was scaled to 2673x1504 and sent "
            "as image/jpeg (2.3 MiB) so that the answer fits the 8 MiB limit of one tool result.]");
  // Equal dimensions choose "converted to ... at" over "scaled to", and the reason chooses the
  // closing clause and which limit it names.
  EXPECT_EQ(changed(shot, {"image/jpeg", 900 * 1024, 3648, 2052}, Reason::size_limit, limits),
            "[Image 1 (shot.png: image/png, 6 MiB, 3648x2052) was converted to image/jpeg at "
            "3648x2052 (900 KiB) to stay within the image size limit of 1 MiB chosen in the "
            "settings.]");
  const Original scan{2, "scan.bmp", "image/bmp", 30054, 100, 100};
  EXPECT_EQ(changed(scan, {"image/jpeg", 3000, 100, 100}, Reason::format, limits),
            "[Image 2 (scan.bmp: image/bmp, 29.3 KiB, 100x100) was converted to image/jpeg at "
            "100x100 (2.9 KiB) because agents take PNG, JPEG, GIF and WebP images only.]");
  EXPECT_EQ(unchanged({3, "dot.png", "image/png", 70, 1, 1}),
            "[Image 3 (dot.png: image/png, 70 B, 1x1) is sent as it was.]");
}

TEST(ImageNotesTest, NamesAndTypesStayOneShortLine) {
  // 79 letters and one three-byte character make 80 characters but 82 bytes, so a cut that counted
  // bytes would fail the row below.
  const std::string long_name = std::string(79, 'a') + "圖片.png";
  struct Row {
    std::string name;
    std::string expected;
  } rows[] = {
      {"shot.png", "shot.png"},
      {"", "image 4"},
      {"line\nbreak\t.png", "line break .png"},
      // Cut after 80 characters, never inside one.
      {long_name, std::string(79, 'a') + "圖..."},
      {"\xe5\x9c", "image 4"},  // a character cut short is left out
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(printable_name(row.name, 4), row.expected);
  }
  // A type loses its quote and line break outright, while a line break in a name becomes a space.
  EXPECT_EQ(printable_type("image/svg+xml"), "image/svg+xml");
  EXPECT_EQ(printable_type("image/x\"evil\n"), "image/xevil");
  EXPECT_EQ(printable_type(""), "an unknown type");
}

TEST(ImageNotesTest, NotesFollowTheTextAfterABlankLine) {
  EXPECT_EQ(append("text", {}), "text");
  EXPECT_EQ(append("text", {"[a]", "[b]"}), "text\n\n[a]\n[b]");
  // Without text there is nothing to set apart, so no blank line leads.
  EXPECT_EQ(append("", {"[a]", "[b]"}), "[a]\n[b]");
}

}  // namespace
}  // namespace brenvar::server::image_notes
