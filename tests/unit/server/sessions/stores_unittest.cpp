/*
 * Runs the settings and history stores against real SQLite databases in temporary folders. Old
 * JSON files placed in such a folder are brought into its database through Storage, and the stores
 * then read and write through that Storage. A second Storage on the same folder plays a restarted
 * or parallel server, while a raw SqliteConnection shows what is really stored. The history tests
 * replay browser pages that save outdated lists. The failure tests break the database or its
 * permissions, then check that saves throw, that reads go on where they still can, and that file
 * modes stay private.
 */
#include "sessions/stores.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "storage/storage_paths.hpp"
#include "support/test_folder.hpp"

namespace brenvar::server {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::TestFolder;

// The lookup answers nullopt for every variable, so HOME and the XDG settings of the machine
// running the tests cannot influence the paths.
StoragePaths paths_in(const TestFolder& folder) {
  return resolve_storage_paths(folder.path(), [](const char*) { return std::nullopt; });
}

// Seconds since the epoch with a fraction, the unit the retention test uses for saved_at,
// completed_at and created_at.
double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The files of a folder, leaving out the database and its WAL files.
std::vector<std::string> files_beside_database(const TestFolder& folder) {
  // The prefix test also drops the -wal and -shm files, whose names begin with the database's own
  // name.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    auto name = entry.path().filename().string();
    if (!name.starts_with("mcp-brenvar.sqlite3")) names.push_back(name);
  }
  // directory_iterator gives no fixed order, so callers can only compare against a list once it is
  // sorted.
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the order of the list, which several tests check. A record without an id shows up as "?"
// instead of vanishing, so it makes a comparison fail.
std::vector<std::string> ids(const json& sessions) {
  std::vector<std::string> out;
  for (const auto& session : sessions) out.push_back(session.value("session_id", "?"));
  return out;
}

// Gives a JSON null when the id is absent. is_object() is then false, which the retention test
// relies on, and reading a field of the result yields null rather than an error.
json find(const json& sessions, const std::string& id) {
  for (const auto& session : sessions)
    if (session.value("session_id", "") == id) return session;
  return nullptr;
}

// A process id that no process holds any more.
pid_t gone_pid() {
  // Waiting for the child matters: until it is reaped, an exited process remains as a zombie and
  // its id still counts as taken.
  pid_t child = fork();
  // _exit skips the exit handlers and stdio buffers the child inherited from the test program,
  // which would otherwise run or print twice.
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(StorageImportTest, OldFilesAreImportedOnceAndKeptAsBackups) {
  // Each row gets a folder of its own, so no import can see what an earlier row left behind.
  const std::string settings =
      R"({"language": "en", "promptSettings": {"prompts": [{"id": "p1"}]}})";
  // Holds one entry without an id and a second "newest". The expected ids are only "newest" and
  // "older": the entry without an id is dropped and the repeated id is listed once.
  const std::string history = R"({"sessions": [
      {"session_id": "newest", "status": "completed", "summary": "二"},
      {"session_id": "older", "status": "timeout"},
      {"status": "completed"},
      {"session_id": "newest", "status": "a duplicate further down"}],
    "lastCleanup": 1700000000})";
  struct Row {
    const char* name;
    std::optional<std::string> settings_file;
    std::optional<std::string> history_file;
    json expected_settings;
    std::vector<std::string> expected_ids;
    std::int64_t expected_cleanup;
    // Must be in sorted order, as files_beside_database returns it: "session-..." comes before
    // "settings...". A trailing * means that only the part before it has to match.
    std::vector<std::string> expected_files;  // besides the database
  } rows[] = {
      {"both files",
       settings,
       history,
       json::parse(settings),
       {"newest", "older"},
       1700000000,
       {"session-history.json.imported", "settings.json.imported"}},
      {"a corrupt settings file is moved aside",
       std::string(R"({"language": )"),
       history,
       json::object(),
       {"newest", "older"},
       1700000000,
       {"session-history.json.imported", "settings.json.corrupt-*"}},
      {"settings nested past the limit are moved aside",
       std::string(R"({"a": )") + std::string(100000, '[') + "}",
       std::nullopt,
       json::object(),
       {},
       0,
       {"settings.json.corrupt-*"}},
      {"no old files", std::nullopt, std::nullopt, json::object(), {}, 0, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestFolder folder;
    if (row.settings_file) folder.write("settings.json", *row.settings_file);
    if (row.history_file) folder.write("session-history.json", *row.history_file);

    // The old files have to be written before this point, since the import works on what it finds
    // in the folder.
    Storage storage(paths_in(folder));
    EXPECT_EQ(SettingsStore(storage).record(), row.expected_settings);
    auto document = HistoryStore(storage).document();
    EXPECT_EQ(ids(document["sessions"]), row.expected_ids);
    EXPECT_EQ(document["lastCleanup"], row.expected_cleanup);

    auto files = files_beside_database(folder);
    // An ASSERT, because the loop below indexes both lists with the same i and would run past the
    // end of the shorter one.
    ASSERT_EQ(files.size(), row.expected_files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto& expected = row.expected_files[i];
      // The name of a file moved aside ends in a part the test cannot know. For
      // "settings.json.corrupt-*" the star is cut off and the rest compared as a prefix.
      if (expected.ends_with("*"))
        EXPECT_TRUE(files[i].starts_with(expected.substr(0, expected.size() - 1))) << files[i];
      else
        EXPECT_EQ(files[i], expected);
    }
    // The rows with unusable settings have a settings_file but no .imported backup, so the backup
    // is compared only where it exists.
    if (row.settings_file && fs::exists(folder / "settings.json.imported")) {
      EXPECT_EQ(TestFolder::read(folder / "settings.json.imported"), *row.settings_file);
    }
    if (row.history_file) {
      EXPECT_EQ(TestFolder::read(folder / "session-history.json.imported"), *row.history_file);
    }
  }
}

// Changes the database after the first import, so that a second import would be visible: it would
// bring back "fr" or session "b".
TEST(StorageImportTest, AFileThatShowsUpAgainIsNotImportedTwice) {
  TestFolder folder;
  folder.write("settings.json", R"({"language": "en"})");
  folder.write("session-history.json", R"({"sessions": [{"session_id": "a"}]})");
  {
    // The inner scope closes this Storage before the next one opens, as a server restart would.
    Storage storage(paths_in(folder));
    SettingsStore(storage).save({{"language", "zh-CN"}});
    HistoryStore(storage).clear(1);
  }
  folder.write("settings.json", R"({"language": "fr"})");
  folder.write("session-history.json", R"({"sessions": [{"session_id": "b"}]})");
  Storage storage(paths_in(folder));
  EXPECT_EQ(SettingsStore(storage).record(), json({{"language", "zh-CN"}}));
  EXPECT_EQ(HistoryStore(storage).sessions(), json::array());
  // Neither the new files nor the backups of the first import are touched.
  EXPECT_EQ(TestFolder::read(folder / "settings.json"), R"({"language": "fr"})");
  // The backup still says "en", so the new settings.json with "fr" was not renamed over it.
  EXPECT_EQ(TestFolder::read(folder / "settings.json.imported"), R"({"language": "en"})");
}

// Three leftovers differ only in what follows "tmp-": the id of a process that has ended, the id
// of this running test, and text that is no id. Only the first may be deleted, since a live
// process might still be writing its file.
TEST(StorageImportTest, TemporariesOfOlderVersionsGoWhenTheirProcessIsGone) {
  TestFolder folder;
  const auto stale = "settings.json.tmp-" + std::to_string(gone_pid());
  const auto live = "session-history.json.tmp-" + std::to_string(::getpid());
  folder.write(stale, "{");
  folder.write(live, "{");
  folder.write("settings.json.tmp-notapid", "{");
  Storage storage(paths_in(folder));
  // Makes sure the database has been opened before the folder is listed, as no store is used in
  // this test.
  storage.connection();
  EXPECT_EQ(files_beside_database(folder),
            (std::vector<std::string>{live, "settings.json.tmp-notapid"}));
}

// Each Storage has its own connection to the same file, so a value cached in one of them would
// show up here as an outdated read.
TEST(SettingsStoreTest, EveryConnectionReadsTheLatestRecordWhole) {
  TestFolder folder;
  Storage first(paths_in(folder)), second(paths_in(folder));
  SettingsStore one(first), other(second);
  EXPECT_EQ(one.record(), json::object());
  // Mixes a null, nested arrays, non-ASCII text and a key unknown to the code. All of them have to
  // come back unchanged.
  const json record = {
      {"language", "en"},
      {"autoSubmitPromptId", nullptr},
      {"promptSettings", {{"prompts", json::array({{{"id", "p1"}, {"name", "回覆"}}})}}},
      {"someFutureKey", {1, 2, 3}}};
  one.save(record);
  EXPECT_EQ(other.record(), record);
  // A save replaces the record and does not merge into it: afterwards the prompts and
  // someFutureKey are gone and only language is left.
  other.save({{"language", "zh-CN"}});
  EXPECT_EQ(one.record(), json({{"language", "zh-CN"}}));
}

TEST(SettingsStoreTest, RecordsAreStoredAsCompactJson) {
  TestFolder folder;
  Storage storage(paths_in(folder));
  // Nested deeply enough for indented output to differ clearly from dump(). The space inside "e f"
  // belongs to the data and has to survive.
  const json nested = {{"a", {{"b", {{"c", json::array({1, {{"d", "e f"}}})}}}}}};
  SettingsStore(storage).save(nested);
  HistoryStore(storage).upsert({{"session_id", "s"}, {"summary", "x"}, {"deep", nested}});

  // Reads the table directly, because the stores return parsed JSON, in which the spacing of the
  // stored text is lost.
  SqliteConnection raw(paths_in(folder).database_file, SqliteConnection::Mode::read_only,
                       std::chrono::milliseconds(1000));
  auto settings = raw.prepare("SELECT record FROM settings");
  ASSERT_TRUE(settings.step());
  EXPECT_EQ(settings.text(0), nested.dump());
  auto session = raw.prepare("SELECT record FROM sessions");
  ASSERT_TRUE(session.step());
  // Only the spacing is checked, since the stored session need not equal the record passed in.
  // Indented output would contain line breaks and ": ", and no value here contains either.
  EXPECT_EQ(session.text(0).find_first_of("\n\t"), std::string::npos);
  EXPECT_EQ(session.text(0).find(": "), std::string::npos);
}

// The members are built in this order, since the storage needs the folder and the history needs
// the storage; they are destroyed in reverse. GoogleTest makes a new fixture for each test, so
// every test starts with an empty history.
class HistoryStoreTest : public ::testing::Test {
 protected:
  TestFolder folder;
  Storage storage{paths_in(folder)};
  HistoryStore history{storage};
};

// Pages save the whole list they hold, which may predate what this or
// another server archived since: nothing they do not list is lost, and a
// stale copy does not undo a newer state.
TEST_F(HistoryStoreTest, APageSaveNeverDropsWhatItDidNotKnow) {
  const json a = {{"timestamp", 100}, {"type", "feedback"}, {"content", "a"}};
  history.upsert({{"session_id", "old"}, {"status", "completed"}, {"user_messages", {a}}});
  const json page_one = history.sessions();  // two pages load the same list
  const json page_two = history.sessions();

  // The service archives a session after both loaded.
  history.upsert({{"session_id", "archived"}, {"status", "feedback_submitted"}});

  // Page one clears the messages of "old" and adds a session of its own.
  json saved = page_one;
  // Index 0 is "old", the only session in the list when the page loaded.
  saved[0]["user_messages"] = json::array();
  saved.insert(saved.begin(), json{{"session_id", "mine"}, {"status", "completed"}});
  // The result counts entries that could not be used, and here there are none. The second argument
  // is the page's cleanup time, which document() later returns as lastCleanup.
  EXPECT_EQ(history.merge_from_page(saved, 1), 0u);
  // Page two, still on its first load, saves its copy with the old messages.
  history.merge_from_page(page_two, 2);

  const auto sessions = history.sessions();
  // "archived" went above "old" when it was added, and "mine" went above both when page one saved.
  // Neither page listed "archived", yet it is still there.
  EXPECT_EQ(ids(sessions), (std::vector<std::string>{"mine", "archived", "old"}));
  // Page two loaded "old" before page one emptied its messages, so its copy is the older one and
  // must not bring message "a" back.
  EXPECT_EQ(find(sessions, "old")["user_messages"], json::array());
  EXPECT_EQ(history.document()["lastCleanup"], 2);
}

TEST_F(HistoryStoreTest, AClearRemovesEverythingAndOldCopiesStayGone) {
  history.upsert({{"session_id", "a"}, {"status", "completed"}});
  history.upsert({{"session_id", "b"}, {"status", "timeout"}});
  // Taken before the clear, so it still lists "a" and "b" as the store served them.
  const json stale = history.sessions();
  history.clear(5);
  EXPECT_EQ(history.sessions(), json::array());

  history.merge_from_page(stale, 6);  // a page that loaded before the clear
  EXPECT_EQ(history.sessions(), json::array());
  // What ends afterwards is kept, and so is a session a page builds itself.
  history.upsert({{"session_id", "c"}, {"status", "completed"}});
  // "live" was never served by the store, which sets it apart from the stale "a" and "b": it is a
  // new session and not a leftover, so the merge accepts it.
  history.merge_from_page(json::array({{{"session_id", "live"}, {"status", "waiting"}}}), 7);
  EXPECT_EQ(ids(history.sessions()), (std::vector<std::string>{"live", "c"}));
}

TEST_F(HistoryStoreTest, NewSessionsGoOnTopAndKnownOnesKeepTheirPlace) {
  for (const char* id : {"a", "b", "c"})
    history.upsert({{"session_id", id}, {"status", "completed"}});
  // Replaces the record without moving it: the order stays c, b, a, with the new status on "a".
  history.upsert({{"session_id", "a"}, {"status", "timeout"}});
  auto listed = history.sessions();
  EXPECT_EQ(ids(listed), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(find(listed, "a")["status"], "timeout");

  // Two new sessions, a number and an object without an id, followed by the sessions already
  // stored. The last two of these four are skipped without failing the whole save.
  json page = json::array({{{"session_id", "n1"}, {"status", "completed"}},
                           {{"session_id", "n2"}, {"status", "completed"}},
                           42,
                           {{"status", "completed"}}});
  for (const auto& entry : listed) page.push_back(entry);
  EXPECT_EQ(history.merge_from_page(page, 1), 2u);  // the two without an id
  // New sessions from a page keep the page's order, n1 above n2. Adding them one at a time with
  // upsert would have put n2 on top.
  EXPECT_EQ(ids(history.sessions()), (std::vector<std::string>{"n1", "n2", "c", "b", "a"}));
}

TEST_F(HistoryStoreTest, EveryServedRecordNamesItsRevision) {
  history.upsert({{"session_id", "a"}, {"status", "completed"}});
  // Copied into a value of its own, to be compared after later writes have changed the record.
  const auto first = history.sessions()[0]["revision"];
  history.upsert({{"session_id", "b"}, {"status", "completed"}});
  history.upsert({{"session_id", "a"}, {"status", "completed"}, {"summary", "s"}});
  const auto sessions = history.sessions();
  EXPECT_GT(find(sessions, "a")["revision"], first);
  // "b" was written between the two writes of "a", so its revision lies below the later one.
  // Revisions can therefore be compared across sessions and not just within one.
  EXPECT_LT(find(sessions, "b")["revision"], find(sessions, "a")["revision"]);
}

TEST_F(HistoryStoreTest, SessionsOlderThanTheRetentionSettingExpireButTimelessOnesStay) {
  // One hour is 3600 seconds. The rows at 3500 and 3700 leave 100 seconds on either side, so a
  // slow test run does not change the outcome.
  SettingsStore(storage).save({{"sessionHistoryRetentionHours", 1}});
  const double t = now();
  // The first row shows which time counts: created_at is 9000 seconds back, well past the limit,
  // but saved_at at 3500 takes precedence and the session is kept.
  struct Row {
    const char* id;
    json times;
    bool kept;
  } rows[] = {
      {"saved just under an hour ago", {{"saved_at", t - 3500}, {"created_at", t - 9000}}, true},
      {"saved just over an hour ago", {{"saved_at", t - 3700}}, false},
      {"completed two hours ago", {{"completed_at", t - 7200}, {"created_at", t - 7300}}, false},
      {"no time at all", json::object(), true},
      {"created a minute ago", {{"created_at", t - 60}}, true},
  };
  for (const auto& row : rows) {
    json record = row.times;
    record["session_id"] = row.id;
    record["status"] = "completed";
    history.upsert(record);
  }
  const auto listed = history.sessions();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    // find returns null for an expired session, so is_object() tells whether it is still listed.
    EXPECT_EQ(find(listed, row.id).is_object(), row.kept);
  }
  // Writes drop them from the database too.
  SqliteConnection raw(paths_in(folder).database_file, SqliteConnection::Mode::read_only,
                       std::chrono::milliseconds(1000));
  auto count = raw.prepare("SELECT COUNT(*) FROM sessions");
  ASSERT_TRUE(count.step());
  // Five sessions were written; those last saved 3700 seconds ago and completed 7200 seconds ago
  // are gone. Counting rows directly shows that they were deleted and not merely left out of the
  // list.
  EXPECT_EQ(count.integer(0), 3);
}

// A database that refuses writes: nothing is kept as saved, and what was
// saved before still serves once it works again.
TEST(StorageFailureTest, AFailedWriteThrowsAndKeepsNothing) {
  struct Row {
    const char* name;
    // Puts the database into the failing state, and mend_it has to undo exactly that. The Storage
    // object stays the same throughout, so recovery is tested without building a new one.
    std::function<void(TestFolder&, Storage&)> break_it;
    std::function<void(TestFolder&, Storage&)> mend_it;
    // True where the database cannot be opened at all. In the other rows only writing is blocked.
    bool reads_fail;
  };
  // Declared outside the rows because one lambda fills it and another empties it. The lock has to
  // last from break_it to mend_it.
  std::unique_ptr<SqliteConnection> holder;
  const Row rows[] = {
      {"a database opened read-only",
       [](TestFolder&, Storage& storage) {
         storage.reopen({SqliteConnection::Mode::read_only, std::chrono::milliseconds(100)});
       },
       [](TestFolder&, Storage& storage) { storage.reopen({}); }, false},
      {"another process holds the write lock",
       [&](TestFolder& folder, Storage& storage) {
         storage.reopen({SqliteConnection::Mode::read_write, std::chrono::milliseconds(50)});
         // A second connection in the same process is enough, since SQLite locks connections
         // against each other. Destroying it in mend_it rolls back its open transaction and frees
         // the lock.
         holder = std::make_unique<SqliteConnection>(paths_in(folder).database_file,
                                                     SqliteConnection::Mode::read_write,
                                                     std::chrono::milliseconds(0));
         // BEGIN IMMEDIATE takes the write lock straight away, without waiting for a first write.
         // Readers are not blocked by it, so this row still expects reads to work.
         holder->exec("BEGIN IMMEDIATE");
       },
       [&](TestFolder&, Storage&) { holder.reset(); }, false},
      // chmod does not stop root; a folder where the file should be does.
      {"the database path is a folder",
       [](TestFolder& folder, Storage& storage) {
         storage.reopen({});
         // The side files go together with the database, so nothing of the old one is left when a
         // new database is created after mending.
         for (const char* suffix : {"", "-wal", "-shm"})
           fs::remove(folder.path() / (std::string("mcp-brenvar.sqlite3") + suffix));
         fs::create_directory(folder / "mcp-brenvar.sqlite3");
       },
       [](TestFolder& folder, Storage& storage) {
         // fs::remove deletes a folder only when it is empty, as this one is.
         fs::remove(folder / "mcp-brenvar.sqlite3");
         storage.reopen({});
       },
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TestFolder folder;
    Storage storage(paths_in(folder));
    SettingsStore settings(storage);
    HistoryStore history(storage);
    settings.save({{"language", "en"}});
    history.upsert({{"session_id", "kept"}, {"status", "completed"}});
    // Whole records are kept for comparison, so a change to any field of "kept" by a refused write
    // would be noticed.
    const json saved_sessions = history.sessions();

    row.break_it(folder, storage);
    // A plain try block instead of EXPECT_THROW, because the message is checked too: it has to say
    // what failed and name the database file.
    try {
      settings.save({{"language", "fr"}});
      ADD_FAILURE() << "the settings save did not fail";
    } catch (const StorageError& error) {
      const std::string text = error.what();
      EXPECT_TRUE(text.starts_with("cannot save the settings")) << text;
      EXPECT_NE(text.find(paths_in(folder).database_file.string()), std::string::npos) << text;
    }
    EXPECT_THROW(history.upsert({{"session_id", "lost"}, {"status", "completed"}}), StorageError);
    EXPECT_THROW(history.merge_from_page(json::array({{{"session_id", "lost"}}}), 9), StorageError);
    EXPECT_THROW(history.clear(9), StorageError);
    if (row.reads_fail) {
      EXPECT_THROW(settings.record(), StorageError);
      EXPECT_THROW(history.sessions(), StorageError);
    } else {
      EXPECT_EQ(settings.record(), json({{"language", "en"}}));
      EXPECT_EQ(history.sessions(), saved_sessions);
    }

    row.mend_it(folder, storage);
    // Skipped for the folder row, whose database was deleted, so nothing saved earlier can come
    // back. For the others this shows that a refused save is not applied later.
    if (!row.reads_fail) {
      EXPECT_EQ(settings.record(), json({{"language", "en"}}));
      EXPECT_EQ(history.sessions(), saved_sessions);
    }
    settings.save({{"language", "zh-CN"}});  // works again without a restart
    EXPECT_EQ(settings.record(), json({{"language", "zh-CN"}}));
  }
}

}  // namespace
}  // namespace brenvar::server

namespace brenvar::server {
namespace {

// Runs `work` in a child process as a user for whom chmod counts (nobody,
// when the tests run as root); its exit code is what it returns.
int as_plain_user(const std::function<int()>& work) {
  pid_t child = fork();
  if (child == 0) {
    // The group has to change first, because a process that has given up root may no longer change
    // its group. Exit code 90 means the switch failed.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(90);
    _exit(work());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // 99 stands for a child that ended by a signal. Neither 90 nor 99 clashes with the codes 0 to 5
  // used by the test below.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// A database file its user may not write: the settings and the history are
// still read, and every save is still refused.
TEST(StorageFailureTest, AReadOnlyDatabaseStillServesReads) {
  TestFolder folder;
  {
    // Closed before the fork below, since an SQLite connection must not be carried into a child
    // process.
    Storage storage(paths_in(folder));
    SettingsStore(storage).save({{"language", "en"}});
    HistoryStore(storage).upsert({{"session_id", "kept"}, {"status", "completed"}});
  }
  const auto file = paths_in(folder).database_file;
  // Root created these files, but the child runs as 65534. Making that user the owner means the
  // mode set below is what decides its access.
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(folder.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Failures recorded by EXPECT inside the child would be lost with it, so each outcome is
  // reported as an exit code instead.
  const int code = as_plain_user([&] {
    Storage storage(paths_in(folder));
    SettingsStore settings(storage);
    HistoryStore history(storage);
    try {
      if (settings.record() != json{{"language", "en"}}) return 1;
      if (ids(history.sessions()) != std::vector<std::string>{"kept"}) return 2;
    } catch (const StorageError&) {
      return 3;
    }
    try {
      settings.save({{"language", "fr"}});
      return 4;
    } catch (const StorageError&) {
    }
    return settings.record() == json{{"language", "en"}} ? 0 : 5;
  });
  EXPECT_EQ(code, 0) << "1, 2: wrong reads; 3: a read failed; 4: a save passed; 5: a save changed the record";
}

// What the database holds is the user's alone, whatever the umask and
// whatever an older version left.
TEST(StoragePrivacyTest, TheDataFolderAndTheDatabaseFilesArePrivate) {
  TestFolder folder;
  const auto home = folder / "home";
  // Only HOME is set, so the data folder falls back to its default place below home, inside the
  // test folder.
  auto env = [&](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "HOME") return home.string();
    return std::nullopt;
  };
  const auto paths = resolve_storage_paths(std::nullopt, env);
  const auto data = paths.database_file.parent_path();
  // An older version's folder and database, open to all (an empty file is
  // an empty database).
  fs::create_directories(data);
  fs::permissions(data, fs::perms::all);
  // write takes a name relative to the test folder, so the absolute database path is converted
  // first.
  folder.write(fs::relative(paths.database_file, folder.path()).string(), "");
  fs::permissions(paths.database_file,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // With a umask of 0 the system removes no permission bits from new files, so private modes can
  // only come from the code under test. The umask belongs to the whole process and is put back
  // afterwards.
  const mode_t old_mask = ::umask(0);
  {
    Storage storage(paths);
    SettingsStore(storage).save({{"language", "en"}});
    auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(data), fs::perms::owner_all);
    // Checked while the Storage is still open, because SQLite normally deletes the -wal and -shm
    // files when the last connection closes.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      SCOPED_TRACE(suffix);
      EXPECT_EQ(mode(paths.database_file.string() + suffix), fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  ::umask(old_mask);
  // A folder the user named keeps its mode; the files are still private.
  const auto named = folder / "named";
  fs::create_directories(named);
  fs::permissions(named, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  Storage storage(resolve_storage_paths(named, env));
  SettingsStore(storage).save({{"language", "en"}});
  EXPECT_EQ(fs::status(named).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(fs::status(named / "mcp-brenvar.sqlite3").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace brenvar::server
