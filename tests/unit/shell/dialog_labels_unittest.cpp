// The window's alert and confirm boxes speak the page's language.
#include "core/dialog_labels.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brenvar {
namespace {

TEST(PageLanguage, ReadsThePagesLanguagesFromTheirTags) {
  struct Case {
    std::string tag;
    std::optional<std::string> language;
  };
  const Case cases[] = {
      {"zh-TW", "zh-TW"},   {"zh-CN", "zh-CN"},      {"en", "en"},
      {"en-GB", "en"},      {"EN_us", "en"},         {"zh-Hant", "zh-TW"},
      {"zh-Hant-CN", "zh-TW"}, {"zh_hk", "zh-TW"},   {"zh-Hans", "zh-CN"},
      {"zh", "zh-CN"},      {"zh-SG", "zh-CN"},
      {"fr", std::nullopt}, {"", std::nullopt},      {"english", std::nullopt},
      // "-TW" inside another subtag is no region.
      {"zh-TWX", "zh-CN"},
      {std::string(40, 'e'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(page_language_of(c.tag), c.language);
  }
}

TEST(DialogLabels, SaysOkAndCancelInEachLanguageAndTraditionalBeforeThePageSpeaks) {
  struct Case {
    std::string language;
    std::string accept;
    std::string cancel;
  };
  const Case cases[] = {
      {"en", "OK", "Cancel"},
      {"zh-CN", "确定", "取消"},
      {"zh-TW", "確定", "取消"},
      {"", "確定", "取消"},  // the page has not said its language yet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const auto labels = dialog_labels(c.language);
    EXPECT_EQ(labels.accept, c.accept);
    EXPECT_EQ(labels.cancel, c.cancel);
  }
}

}  // namespace
}  // namespace brenvar
