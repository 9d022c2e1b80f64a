/*
 * Checks how a submitted answer is made to fit into one tool result. A page message becomes an
 * AnswerDraft through read_answer_draft or take_answer_draft, and fit_answer turns a draft and a
 * byte budget into either a FittedAnswer or an AnswerRefusal. The tests serialize fitted answers
 * or decode their pictures again, so sizes and types are measured on what would be sent. The
 * pictures are mostly noise, which compresses poorly and so gives files large enough to need
 * scaling. Refusals are compared by code and parameters, and their message only for its closing
 * advice.
 */
#include "answers/answer_fitter.hpp"
#include "answers/answer_preparer.hpp"

#include <gtest/gtest.h>

#include "answers/image_scaler.hpp"
#include "answers/result_budget.hpp"
#include "mcp/feedback_tool.hpp"
#include "mcp/json_rpc.hpp"
#include "parsing/base64.hpp"
#include "support/test_images.hpp"

namespace brenvar::server {
namespace {
using nlohmann::json;

constexpr std::size_t MiB = 1024 * 1024;

// Takes raw bytes and encodes them. The type is merely what the page claims, so a test can pair it
// with bytes of another kind or with plain text.
AnswerImage image(const std::string& name, const std::string& bytes,
                  const std::string& type = "image/png") {
  return {name, type, base64_encode(bytes)};
}

// The line the MCP side writes for this answer, with a long request id.
std::string answer_line(const FittedAnswer& answer) {
  const mcp::FeedbackOutcome outcome{mcp::FeedbackOutcome::Kind::answered, answer.text,
                                     answer.images};
  return mcp::json_rpc::serialize(mcp::json_rpc::result(
             "request-" + std::string(200, '7'),
             mcp::feedback_tool::result_for(outcome, std::chrono::seconds(600)))) +
         "\n";
}

// A refusal is recorded as a failure but does not stop the test; the caller gets an empty answer.
// Tests therefore assert the number of images before they index into them.
FittedAnswer fitted(FitResult result) {
  if (const auto* refusal = std::get_if<AnswerRefusal>(&result))
    ADD_FAILURE() << "refused: " << refusal->message;
  auto* answer = std::get_if<FittedAnswer>(&result);
  return answer ? std::move(*answer) : FittedAnswer{};
}

// Reads type and dimensions from the picture's own bytes. Bytes that cannot be inspected give a
// default ImageInfo, but the data must be valid Base64, since the result is dereferenced
// unchecked.
image_scaler::ImageInfo info_of(const mcp::FeedbackImage& sent) {
  auto info = image_scaler::inspect(*base64_decode(sent.base64_data));
  return std::holds_alternative<image_scaler::ImageInfo>(info)
             ? std::get<image_scaler::ImageInfo>(info)
             : image_scaler::ImageInfo{};
}

TEST(AnswerFitterTest, ScalesLargeImagesSoTheLineFitsAndSaysSo) {
  const auto shot = testing::png(testing::noise(900, 600));  // about 1.5 MiB
  const auto dot = testing::png(testing::noise(8, 8));
  AnswerDraft draft{"Fix the header",
                    {image("one.png", shot), image("dot.png", dot), image("two.png", shot)}};
  const std::size_t budget = 512 * 1024;
  // Guards the test itself: if the two large pictures fitted unscaled, the checks below would
  // prove nothing. At about 1.5 MiB each they take some 4 MiB as Base64, against a budget of 512
  // KiB.
  ASSERT_GT(2 * result_budget::base64_length(shot.size()), budget);

  const auto answer = fitted(fit_answer(draft, budget));
  ASSERT_EQ(answer.images.size(), 3u);
  // The budget covers the whole serialized line with its newline, not just the pictures, so the
  // text, the JSON around it and the request id count as well.
  EXPECT_LE(answer_line(answer).size(), budget);
  for (std::size_t i : {0u, 2u}) {
    SCOPED_TRACE(i);
    const auto info = info_of(answer.images[i]);
    // The declared type must agree with the bytes, as scaling can turn a PNG into a JPEG.
    EXPECT_EQ(answer.images[i].mime_type, info.mime_type);
    EXPECT_LT(info.width, 900);
    // The source is 3 to 2, so a width of 450 calls for a height of 300; one pixel is allowed for
    // rounding.
    EXPECT_NEAR(info.width * 2.0 / 3.0, info.height, 1.0);
  }
  // The small one is left as it was.
  EXPECT_EQ(answer.images[1].base64_data, base64_encode(dot));
  EXPECT_EQ(answer.images[1].mime_type, "image/png");

  const auto first = info_of(answer.images[0]);
  // An rfind from position 0 that returns 0 means "starts with". The expected text stops before
  // the file size, which depends on how the noise was compressed.
  EXPECT_EQ(answer.text.rfind("Fix the header\n\n[Image 1 (one.png: image/png, ", 0), 0u)
      << answer.text;
  EXPECT_NE(answer.text.find("900x600) was scaled to " + std::to_string(first.width) + "x" +
                             std::to_string(first.height) + " and sent as image/jpeg"),
            std::string::npos)
      << answer.text;
  // Notes follow each other on separate lines and keep the picture's place in the full list, so
  // the second note speaks of Image 3.
  EXPECT_NE(answer.text.find("limit of one tool result.]\n[Image 3 (two.png"), std::string::npos);
  EXPECT_EQ(answer.text.find("dot.png"), std::string::npos);  // unchanged: no note
}

// The last two draft fields are the size limit, where 0 means none, and the detail switch. In the
// last row the line break in the name becomes a space, the note names the type found in the bytes
// and not the claimed image/jpeg, and with no text there are no blank lines in front.
TEST(AnswerFitterTest, DetailModeDescribesEveryImageAndTheTextStaysAsTyped) {
  const auto dot = testing::png(testing::noise(8, 6));
  struct Row {
    const char* name;
    AnswerDraft draft;
    std::string text;
  } rows[] = {
      {"no images: the text alone", {"just text", {}, 0, true}, "just text"},
      {"an image without detail", {"ok", {image("dot.png", dot)}, 0, false}, "ok"},
      {"an image with detail",
       {"ok", {image("dot.png", dot)}, 0, true},
       "ok\n\n[Image 1 (dot.png: image/png, " + std::to_string(dot.size()) +
           " B, 8x6) is sent as it was.]"},
      {"detail without text",
       {"", {image("a\nb.png", dot, "image/jpeg")}, 0, true},
       "[Image 1 (a b.png: image/png, " + std::to_string(dot.size()) +
           " B, 8x6) is sent as it was.]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // With 8 MiB to spare nothing needs scaling, so any note comes from the detail switch alone.
    const auto answer = fitted(fit_answer(row.draft, 8 * MiB));
    EXPECT_EQ(answer.text, row.text);
    for (const auto& sent : answer.images) EXPECT_EQ(sent.base64_data, base64_encode(dot));
  }
}

// A picture sent as it came is passed on in the page's Base64, which is
// not encoded again; text that is not what encoding would give is.
TEST(AnswerFitterTest, PassesAPictureOnInItsCanonicalBase64) {
  // Base64 has padding only if the byte count is not a multiple of 3: 100 bytes give 136
  // characters ending in "==", while 99 give 132 with none. The loop below tries other heights
  // until there is padding to remove.
  std::string dot = testing::png(testing::noise(8, 6));
  while (dot.size() % 3 == 0) dot = testing::png(testing::noise(8, static_cast<int>(dot.size() % 7) + 6));
  const std::string padded = base64_encode(dot);
  const std::string unpadded = padded.substr(0, padded.find('='));
  for (const auto& given : {padded, unpadded}) {
    SCOPED_TRACE(given.size());
    const auto answer = fitted(fit_answer({"ok", {{"dot.png", "image/png", given}}, 0, false}, 8 * MiB));
    ASSERT_EQ(answer.images.size(), 1u);
    // Both forms must come out padded, so the unpadded one cannot simply be passed through.
    EXPECT_EQ(answer.images[0].base64_data, padded);
    EXPECT_EQ(answer.images[0].mime_type, "image/png");
  }
}

TEST(AnswerFitterTest, TheImageSizeLimitScalesLargerImagesDown) {
  const auto shot = testing::png(testing::noise(500, 500));
  // The limit applies to the decoded picture, not to its Base64: 102400 bytes may take 136536
  // characters. The budget of 8 MiB is far above that, so the limit alone forces the scaling.
  const std::size_t limit = 100 * 1024;
  const auto answer = fitted(fit_answer({"", {image("shot.png", shot)}, limit, false}, 8 * MiB));
  ASSERT_EQ(answer.images.size(), 1u);
  EXPECT_LE(base64_decode(answer.images[0].base64_data)->size(), limit);
  EXPECT_NE(answer.text.find("to stay within the image size limit of 100 KiB"), std::string::npos)
      << answer.text;
}

TEST(AnswerFitterTest, RefusesWhatCannotFitAtAllSayingWhy) {
  const auto shot = testing::png(testing::noise(400, 300));
  // Cutting 40 bytes off this picture removes more than the 12-byte chunk that ends a PNG. Its
  // header stays whole, so reading the dimensions alone would not reveal the damage.
  const auto whole = testing::png(testing::noise(32, 32));
  // Ten pictures share 40 KiB in the row that uses them, about 4 KiB each before the JSON and
  // Base64 take their part.
  std::vector<AnswerImage> many(10, image("shot.png", shot));
  struct Row {
    const char* name;
    AnswerDraft draft;
    std::size_t budget;
    const char* code;
    json params;
  } rows[] = {
      {"not Base64",
       {"x", {{"bad.png", "image/png", "@@@@"}}},
       MiB,
       "feedbackLimits.imageUnreadable",
       {{"name", "bad.png"}}},
      {"not a picture",
       {"x", {image("notes.txt", "plain words")}},
       MiB,
       "feedbackLimits.imageUnreadable",
       {{"name", "notes.txt"}}},
      {"a picture cut short",
       {"x", {image("cut.png", whole.substr(0, whole.size() - 40))}},
       MiB,
       "feedbackLimits.imageUnreadable",
       {{"name", "cut.png"}}},
      // The pictures are checked side by side; the first in order is named.
      {"the first of two bad pictures",
       {"x", {image("fine.png", whole), image("first.txt", "plain words"), {"second.png", "image/png", "@@@@"}}},
       MiB,
       "feedbackLimits.imageUnreadable",
       {{"name", "first.txt"}}},
      {"ten images in a small line",
       {"x", many},
       40 * 1024,
       "feedbackLimits.imagesTooLarge",
       {{"count", 10}, {"limit", "40 KiB"}}},
      {"text longer than the line",
       {std::string(MiB, 'a'), {}},
       MiB,
       "feedbackLimits.textTooLong",
       {{"limit", "1 MiB"}}},
      {"text that leaves no room for the image",
       {std::string(MiB - 2000, 'a'), {image("s.png", shot)}},
       MiB,
       "feedbackLimits.imagesTooLarge",
       {{"count", 1}, {"limit", "1 MiB"}}},
  };
  // Of the two long-text rows, the first fills the 1 MiB budget with text alone, so the JSON
  // around it no longer fits and the text is blamed. The second leaves 2000 bytes, which the text
  // can live with but the picture cannot, so the picture is blamed.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = fit_answer(row.draft, row.budget);
    // Has to be an ASSERT, since the std::get below throws if the result is a fitted answer.
    ASSERT_TRUE(std::holds_alternative<AnswerRefusal>(result));
    const auto& refusal = std::get<AnswerRefusal>(result);
    EXPECT_EQ(refusal.message_code, row.code);
    EXPECT_EQ(refusal.params, row.params);
    EXPECT_NE(refusal.message.find("submit again"), std::string::npos) << refusal.message;
  }
}

TEST(AnswerFitterTest, ReadsTheDraftOfAPageMessage) {
  // The second image has data only: a missing name is read as empty and does not refuse the draft.
  // Its data has no data-URL prefix and is still accepted.
  const auto draft = read_answer_draft(
      {{"type", "submit_feedback"},
       {"feedback", "text"},
       {"images",
        {{{"name", "a.png"}, {"type", "image/png"}, {"data", "data:image/png;base64,QUJD"}},
         {{"data", "REVG"}}}},
       {"settings", {{"image_size_limit", 1048576}, {"enable_base64_detail", true}}}});
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->text, "text");
  ASSERT_EQ(draft->images.size(), 2u);
  EXPECT_EQ(draft->images[0].name, "a.png");
  EXPECT_EQ(draft->images[0].base64_data, "QUJD");  // the data-URL prefix is dropped
  EXPECT_EQ(draft->images[1].name, "");
  EXPECT_EQ(draft->image_size_limit, 1048576u);
  EXPECT_TRUE(draft->describe_images);

  struct Row {
    const char* name;
    json message;
    std::optional<std::size_t> limit;  // nullopt: the shape is refused
    bool detail;
  } rows[] = {
      {"no settings", {{"feedback", "x"}}, 0, false},
      {"settings not an object", {{"feedback", "x"}, {"settings", 3}}, 0, false},
      {"a negative limit means none",
       {{"feedback", "x"}, {"settings", {{"image_size_limit", -5}}}},
       0,
       false},
      {"detail only when true",
       {{"feedback", "x"}, {"settings", {{"enable_base64_detail", "yes"}}}},
       0,
       false},
      {"feedback not text", {{"feedback", 42}}, std::nullopt, false},
      {"images not a list", {{"images", "a.png"}}, std::nullopt, false},
      {"an image without data", {{"images", {{{"name", "a.png"}}}}}, std::nullopt, false},
  };
  // Wrong settings fall back to no limit and no detail, whereas wrong feedback or images refuse
  // the whole draft. Both readers must agree on each row.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto read = read_answer_draft(row.message);
    ASSERT_EQ(read.has_value(), row.limit.has_value());
    // Taken rather than copied, the same draft; a refused one leaves the
    // message whole for the hub to say what is wrong with it.
    json message = row.message;
    // Works on a copy because taking may change the message, and the row's original is needed for
    // the comparison below.
    const auto taken = take_answer_draft(message);
    ASSERT_EQ(taken.has_value(), row.limit.has_value());
    if (!read) {
      // Refusal has to be settled before anything is moved out; otherwise the message would
      // already have lost parts when the draft is turned down. The continue also keeps the empty
      // optionals from being dereferenced.
      EXPECT_EQ(message, row.message);
      continue;
    }
    EXPECT_EQ(read->image_size_limit, *row.limit);
    EXPECT_EQ(read->describe_images, row.detail);
    EXPECT_EQ(taken->image_size_limit, *row.limit);
    EXPECT_EQ(taken->describe_images, row.detail);
  }
  json message = {{"type", "submit_feedback"},
                  {"feedback", "text"},
                  {"images", {{{"name", "a.png"}, {"data", "data:image/png;base64,QUJD"}}}}};
  const auto taken = take_answer_draft(message);
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->images.size(), 1u);
  // The prefix is dropped on this path as well, even though the string is taken out of the
  // message.
  EXPECT_EQ(taken->images[0].base64_data, "QUJD");
  EXPECT_EQ(taken->images[0].name, "a.png");
  // After a successful take the images are gone from the message, so whoever needs them must use
  // the draft from then on.
  EXPECT_FALSE(message.contains("images"));
}

}  // namespace
}  // namespace brenvar::server
