// Checks that the build staged the pinned third-party client scripts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads at most the given number of bytes. The string is cut to what was really read, so a short
// file gives less and one that cannot be opened gives an empty string.
std::string ReadHead(const std::string& path, std::size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  std::string head(bytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(bytes));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

TEST(StagedVendorScripts, CarryThePinnedVersions) {
  struct Case {
    const char* file;
    const char* banner;
  } cases[] = {
      {"/js/vendor/marked.min.js", "marked v14.1.3"},
      {"/js/vendor/purify.min.js", "DOMPurify 3.2.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string head = ReadHead(std::string(BRENVAR_STATIC_DIR) + c.file, 400);
    // ASSERT ends the whole test, so a missing first script means the second is not looked at,
    // while a wrong banner lets the loop go on.
    ASSERT_FALSE(head.empty()) << "missing: run the build to stage it";
    EXPECT_NE(head.find(c.banner), std::string::npos);
  }
}

}  // namespace
