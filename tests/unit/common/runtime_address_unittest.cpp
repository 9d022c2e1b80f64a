/*
 * Checks how the backend's address is kept in a private file: where the file lives, how it is
 * written, read and removed, and how the address is shown with its key hidden. Environment values
 * come from a map through env_of, so the folder rules are tested without touching the real
 * environment. The file tests work on real files in a TestFolder, writing first and then changing
 * modes, links or contents to see what read and write make of it. A refused read gives nullopt,
 * while a refused write throws.
 */
#include "common/runtime_address.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "support/test_folder.hpp"

namespace brenvar::runtime_address {
namespace {
namespace fs = std::filesystem;
using server::testing::TestFolder;

// The map is captured by value, so the lookup stays valid after the argument is gone. A name that
// is absent gives nullopt, which is distinct from a variable set to an empty string.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// Uses lstat so that a link would show its own mode, not that of its target. If the call fails,
// the zeroed struct gives mode 0, which matches none of the expected values.
mode_t mode_of(const fs::path& path) {
  struct stat info{};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// A relative or empty variable counts as unset and the next choice is used: with XDG_RUNTIME_DIR
// "relative", the folder comes from HOME. The extra "run" level appears only under the state
// folder.
TEST(RuntimeAddress, LivesInTheRuntimeFolderElseTheStateFolder) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* folder;
  } cases[] = {
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/home/u"}}, "/run/user/1000/mcp-brenvar"},
      {{{"XDG_RUNTIME_DIR", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/state/mcp-brenvar/run"},
      {{{"XDG_RUNTIME_DIR", ""}, {"XDG_STATE_HOME", "/st"}, {"HOME", "/home/u"}}, "/st/mcp-brenvar/run"},
      {{{"XDG_STATE_HOME", "st"}, {"HOME", "/home/u"}}, "/home/u/.local/state/mcp-brenvar/run"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folder(env_of(c.env)), fs::path(c.folder));
    EXPECT_EQ(address_file(env_of(c.env)), fs::path(c.folder) / "backend-url");
  }
}

TEST(RuntimeAddress, WritesAPrivateFileThatReadsBack) {
  TestFolder base;
  const auto file = base / "state/mcp-brenvar/run/backend-url";  // parents are missing
  write(file, "http://127.0.0.1:8765/k/abc");
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  // The file ends with a newline that read strips again, so callers get back exactly what they
  // passed to write.
  EXPECT_EQ(TestFolder::read(file), "http://127.0.0.1:8765/k/abc\n");
  EXPECT_EQ(read(file), "http://127.0.0.1:8765/k/abc");
  write(file, "http://127.0.0.1:9000/k/def");  // a later backend replaces it
  EXPECT_EQ(read(file), "http://127.0.0.1:9000/k/def");
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1);  // no temporary left
}

// Each step spoils one thing and puts the former one right, so that each refusal has a single
// cause. Modes are set with chmod, which the umask does not affect.
TEST(RuntimeAddress, RefusesWhatOthersCouldHaveWrittenOrRead) {
  TestFolder base;
  const auto dir = base / "mcp-brenvar";
  const auto file = dir / "backend-url";
  write(file, "http://127.0.0.1:8765/k/abc");

  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(read(file), std::nullopt) << "file readable by others";
  ::chmod(file.c_str(), 0620);
  EXPECT_EQ(read(file), std::nullopt) << "file writable by the group";
  ::chmod(file.c_str(), 0600);
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(read(file), std::nullopt) << "folder open to others";
  EXPECT_THROW(write(file, "x"), std::runtime_error);  // not written into an open folder
  EXPECT_NE(folder_problem(dir, ::getuid()), std::nullopt);
  ::chmod(dir.c_str(), 0700);
  EXPECT_EQ(folder_problem(dir, ::getuid()), std::nullopt);
  // Asking on behalf of a different user id tests the ownership rule without having to change the
  // folder's owner.
  EXPECT_NE(folder_problem(dir, ::getuid() + 1), std::nullopt);  // another user's folder

  // The target belongs to the same user and has mode 0600, so the refusal below can only come from
  // the link itself.
  const auto elsewhere = base.write("elsewhere", "http://127.0.0.1:1/k/evil");
  ::chmod(elsewhere.c_str(), 0600);
  fs::remove(file);
  fs::create_symlink(elsewhere, file);
  EXPECT_EQ(read(file), std::nullopt) << "a link in place of the file";
  fs::remove(file);
  EXPECT_EQ(read(file), std::nullopt) << "missing";

  const auto linked_dir = base / "linked";
  // The link leads to a folder that passed the check above, which shows that the link is refused
  // whatever it points to.
  fs::create_directory_symlink(dir, linked_dir);
  EXPECT_NE(folder_problem(linked_dir, ::getuid()), std::nullopt);
  EXPECT_THROW(write(linked_dir / "backend-url", "x"), std::runtime_error);
}

// An earlier backend that cleans up late must not delete the address a later one has written, so
// removal depends on the file's content.
TEST(RuntimeAddress, RemovesOnlyItsOwnAddress) {
  TestFolder base;
  const auto file = base / "mcp-brenvar/backend-url";
  write(file, "http://127.0.0.1:9000/k/later");
  remove_if_holds(file, "http://127.0.0.1:8765/k/earlier");
  EXPECT_EQ(read(file), "http://127.0.0.1:9000/k/later");
  remove_if_holds(file, "http://127.0.0.1:9000/k/later");
  EXPECT_FALSE(fs::exists(file));
  remove_if_holds(file, "http://127.0.0.1:9000/k/later");  // already gone: no harm
}

// Only a "/k/" segment directly after host and port marks a key. What follows the key is kept, and
// "/static/k/" is left alone.
TEST(RuntimeAddress, HidesTheKeyInPrintedAddresses) {
  struct Case {
    const char* url;
    const char* printed;
  } cases[] = {
      {"http://127.0.0.1:8765/k/0123abcd", "http://127.0.0.1:8765/k/…"},
      {"http://127.0.0.1:8765/k/0123abcd/ws?lang=en", "http://127.0.0.1:8765/k/…/ws?lang=en"},
      {"http://127.0.0.1:8765", "http://127.0.0.1:8765"},
      {"http://127.0.0.1:8765/static/k/", "http://127.0.0.1:8765/static/k/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hide_key(c.url), c.printed) << c.url;
}

}  // namespace
}  // namespace brenvar::runtime_address
