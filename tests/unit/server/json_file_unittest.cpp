/*
 * Checks how settings and session history are kept on disk and where the two files belong.
 * JsonFile loads and saves one file, while SettingsStore and HistoryStore are each built on a
 * JsonFile. The store tests save through one store and read through a second one on the same path,
 * so what they compare has come from the disk and not from memory. The path test needs no files:
 * it passes made-up variables through a lookup function.
 */
#include "core/json_file.hpp"

#include <gtest/gtest.h>

#include "core/storage_paths.hpp"
#include "core/stores.hpp"
#include "test_folder.hpp"

namespace brenvar::server {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::TestFolder;

// Sorted because directory_iterator gives entries in no particular order. Listing the whole folder
// makes a leftover temporary file show up as an extra name.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The nested folder does not exist yet, so save has to create it. The second save replaces the
// first instead of merging with it: "a" is gone afterwards.
TEST(JsonFileTest, SaveReplacesTheFileWholeAndLeavesNoTemporary) {
  TestFolder folder;
  JsonFile file(folder / "nested/settings.json");
  file.save({{"a", 1}});
  file.save({{"b", "二"}});
  EXPECT_EQ(file.load(json::object()), json({{"b", "二"}}));
  EXPECT_EQ(names_in(folder / "nested"), std::vector<std::string>{"settings.json"});
}

// Valid JSON that is not an object counts as corrupt too, and so does an empty file. In each case
// load returns the fallback it was given.
TEST(JsonFileTest, CorruptFileIsMovedAsideNotOverwritten) {
  struct Row {
    const char* name;
    const char* content;
  } rows[] = {{"truncated", R"({"language": "en", )"}, {"not an object", "[1, 2]"}, {"empty", ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestFolder folder;
    auto path = folder.write("settings.json", row.content);
    JsonFile file(path);
    EXPECT_EQ(file.load(json::object()), json::object());

    auto names = names_in(folder.path());
    // One entry means that the file was renamed, not copied, and that load did not write a new
    // settings.json in its place.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("settings.json.corrupt-")) << names[0];
    EXPECT_EQ(TestFolder::read(folder / names[0]), row.content);  // kept byte for byte

    file.save({{"fresh", true}});
    // The fresh settings.json now stands beside the corrupt copy, which the save left alone.
    EXPECT_EQ(names_in(folder.path()).size(), 2u);
  }
}

TEST(JsonFileTest, SaveThatCannotWriteThrowsAndKeepsTheOldFile) {
  TestFolder folder;
  // A file where the folder should be fails for every user, root included.
  folder.write("blocked", "a file, not a folder");
  EXPECT_THROW(JsonFile(folder / "blocked/settings.json").save({{"new", true}}),
               std::runtime_error);

  JsonFile file(folder / "settings.json");
  file.save({{"old", true}});
  // The temporary file's name is taken by a folder: the write fails.
  fs::create_directory(folder / ("settings.json.tmp-" + std::to_string(::getpid())));
  // This depends on save naming its temporary file with the process id exactly as above; under
  // another naming the write would succeed and nothing would throw.
  EXPECT_THROW(file.save({{"new", true}}), std::runtime_error);
  EXPECT_EQ(file.load(json::object()), json({{"old", true}}));
}

TEST(SettingsStoreTest, ReturnsTheLastSavedRecordWholeAfterARestart) {
  TestFolder folder;
  // A null, a nested list and a key the store has no use for must all come back unchanged.
  const json record = {
      {"language", "en"},
      {"autoSubmitPromptId", nullptr},
      {"promptSettings", {{"prompts", json::array({{{"id", "p1"}, {"name", "回覆"}}})}}},
      {"someFutureKey", {1, 2, 3}}};
  SettingsStore(JsonFile(folder / "settings.json")).save(record);
  EXPECT_EQ(SettingsStore(JsonFile(folder / "settings.json")).record(), record);
  // A file that does not exist gives an empty record, not an error.
  EXPECT_EQ(SettingsStore(JsonFile(folder / "missing.json")).record(), json::object());
}

// The list starts as a, b. Updating b keeps its position, and the unknown c goes to the front,
// giving c, a, b; that is why b is looked up at index 2.
TEST(HistoryStoreTest, UpsertMergesUserMessagesAndKeepsThePlace) {
  TestFolder folder;
  HistoryStore history(JsonFile(folder / "history.json"));
  history.replace(json::array({{{"session_id", "a"}, {"user_messages", {{{"timestamp", 5}}}}},
                               {{"session_id", "b"}}}),
                  1700000000);
  history.upsert({{"session_id", "b"},
                  {"status", "completed"},
                  {"user_messages", {{{"timestamp", 9}}, {{"timestamp", 3}}}}});
  history.upsert({{"session_id", "c"}, {"status", "timeout"}});

  auto reloaded = HistoryStore(JsonFile(folder / "history.json")).document();
  ASSERT_EQ(reloaded["sessions"].size(), 3u);
  EXPECT_EQ(reloaded["sessions"][0]["session_id"], "c");  // new entries go first
  EXPECT_EQ(reloaded["sessions"][2]["session_id"], "b");  // replaced in place
  // The messages were passed in as 9, 3 and are stored in order of timestamp.
  EXPECT_EQ(reloaded["sessions"][2]["user_messages"],
            json::parse(R"([{"timestamp":3},{"timestamp":9}])"));
  // Set by replace at the start; the two upserts must not change it.
  EXPECT_EQ(reloaded["lastCleanup"], 1700000000);
}

// A data folder wins over the XDG variables, and both files then lie directly in it, without the
// mcp-brenvar subfolder.
TEST(StoragePathsTest, FollowsXdgRulesOrTheDataDir) {
  struct Row {
    std::map<std::string, std::string> env;
    std::optional<fs::path> data_dir;
    const char* settings;
    const char* history;
  } rows[] = {
      {{{"HOME", "/home/u"}},
       std::nullopt,
       "/home/u/.config/mcp-brenvar/settings.json",
       "/home/u/.local/share/mcp-brenvar/session-history.json"},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}},
       std::nullopt,
       "/c/mcp-brenvar/settings.json",
       "/d/mcp-brenvar/session-history.json"},
      // Relative values are ignored, as the XDG rules ask.
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", ""}},
       std::nullopt,
       "/home/u/.config/mcp-brenvar/settings.json",
       "/home/u/.local/share/mcp-brenvar/session-history.json"},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}},
       fs::path("/tmp/x"),
       "/tmp/x/settings.json",
       "/tmp/x/session-history.json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.settings);
    // Tells an unset variable (nullopt) from one set to an empty text. The third row uses the
    // latter for XDG_DATA_HOME and expects the same default as if it were unset.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = row.env.find(name);
      return it == row.env.end() ? std::nullopt : std::optional(it->second);
    };
    auto paths = resolve_storage_paths(row.data_dir, env);
    EXPECT_EQ(paths.settings_file, row.settings);
    EXPECT_EQ(paths.history_file, row.history);
  }
}

}  // namespace
}  // namespace brenvar::server
