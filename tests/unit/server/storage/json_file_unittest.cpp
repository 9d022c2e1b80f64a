/*
 * Checks how an unusable JSON file is put aside and how the places of the database, settings and
 * history files are chosen. The path tests pass in a lookup function backed by a map or fixed
 * answers, so the real environment plays no part. An explicit data folder wins over the
 * environment; without one, absolute XDG folders are used before HOME, and too little information
 * is an error.
 */
#include "storage/json_file.hpp"

#include <gtest/gtest.h>

#include "storage/storage_paths.hpp"
#include "support/test_folder.hpp"

#include <map>

namespace brenvar::server {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::TestFolder;

// Sorted, because a directory listing comes in no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(JsonFileTest, CorruptFileIsMovedAsideNotOverwritten) {
  struct Row {
    const char* name;
    // Three kinds of unusable content: JSON that breaks off, valid JSON whose top level is an
    // array, and no content at all.
    const char* content;
  } rows[] = {{"truncated", R"({"language": "en", )"}, {"not an object", "[1, 2]"}, {"empty", ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestFolder folder;
    auto path = folder.write("settings.json", row.content);
    JsonFile file(path);
    // The argument is the fallback, which load returns when the file cannot be used.
    EXPECT_EQ(file.load(json::object()), json::object());

    auto names = names_in(folder.path());
    // One name means the file was renamed and not copied. The ASSERT also protects the access to
    // names[0].
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("settings.json.corrupt-")) << names[0];
    EXPECT_EQ(TestFolder::read(folder / names[0]), row.content);  // kept byte for byte
  }
}

TEST(StoragePathsTest, FollowsXdgRulesOrTheDataDir) {
  // With a data_dir, all three files lie directly in it, without an mcp-brenvar subfolder, and
  // XDG_CONFIG_HOME is ignored even when it is set.
  struct Row {
    std::map<std::string, std::string> env;
    std::optional<fs::path> data_dir;
    const char* database;
    const char* settings;
    const char* history;
  } rows[] = {
      {{{"HOME", "/home/u"}},
       std::nullopt,
       "/home/u/.local/share/mcp-brenvar/mcp-brenvar.sqlite3",
       "/home/u/.config/mcp-brenvar/settings.json",
       "/home/u/.local/share/mcp-brenvar/session-history.json"},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}},
       std::nullopt,
       "/d/mcp-brenvar/mcp-brenvar.sqlite3",
       "/c/mcp-brenvar/settings.json",
       "/d/mcp-brenvar/session-history.json"},
      // Relative values are ignored, as the XDG rules ask.
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", ""}},
       std::nullopt,
       "/home/u/.local/share/mcp-brenvar/mcp-brenvar.sqlite3",
       "/home/u/.config/mcp-brenvar/settings.json",
       "/home/u/.local/share/mcp-brenvar/session-history.json"},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/c"}},
       fs::path("/tmp/x"),
       "/tmp/x/mcp-brenvar.sqlite3",
       "/tmp/x/settings.json",
       "/tmp/x/session-history.json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.settings);
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = row.env.find(name);
      // An unset variable gives nullopt, while one set to "" gives an empty string. The third row
      // needs this difference to show that an empty XDG_DATA_HOME also falls back to HOME.
      return it == row.env.end() ? std::nullopt : std::optional(it->second);
    };
    auto paths = resolve_storage_paths(row.data_dir, env);
    EXPECT_EQ(paths.database_file, row.database);
    EXPECT_EQ(paths.settings_file, row.settings);
    EXPECT_EQ(paths.history_file, row.history);
  }
}

// Without a home the history would land in a folder every account shares.
TEST(StoragePaths, RefusesToGuessWithoutHomeOrXdg) {
  using Env = std::map<std::string, std::string>;
  // In the last two sets one XDG folder is valid, but the other has nothing to fall back on: a
  // relative HOME counts as none. Half an answer is therefore refused as well.
  const Env refused[] = {{}, {{"HOME", ""}}, {{"HOME", "rel"}, {"XDG_DATA_HOME", "/d"}},
                         {{"XDG_CONFIG_HOME", "/c"}}};
  for (const auto& values : refused) {
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = values.find(name);
      return it == values.end() ? std::nullopt : std::optional(it->second);
    };
    try {
      resolve_storage_paths(std::nullopt, env);
      ADD_FAILURE() << "accepted an environment of " << values.size() << " entries";
    } catch (const std::runtime_error& error) {
      // The message has to name the option that gets the user out of this.
      EXPECT_NE(std::string(error.what()).find("--data-dir"), std::string::npos) << error.what();
    }
    // A folder given on the command line needs no home.
    EXPECT_EQ(resolve_storage_paths(fs::path("/x"), env).database_file, "/x/mcp-brenvar.sqlite3");
  }
  // Both XDG folders make a home unnecessary.
  auto xdg = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "XDG_DATA_HOME") return "/d";
    if (std::string(name) == "XDG_CONFIG_HOME") return "/c";
    return std::nullopt;
  };
  // The lookup answers nullopt for HOME, so this passes only if HOME is not required once both
  // folders are known.
  EXPECT_EQ(resolve_storage_paths(std::nullopt, xdg).database_file, "/d/mcp-brenvar/mcp-brenvar.sqlite3");
}

}  // namespace
}  // namespace brenvar::server
