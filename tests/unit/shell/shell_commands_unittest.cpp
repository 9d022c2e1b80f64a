// The five shell commands, MCP_WEB_URL handling and the set-up step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>

#include "common/runtime_address.hpp"
#include "core/environment.hpp"
#include "core/setup_step.hpp"
#include "core/shell_commands.hpp"

namespace brenvar {
namespace {

using nlohmann::json;

struct Printed {
  std::vector<std::string> lines;
  LinePrinter printer() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

TEST(ShellCommands, AnswerErrorAndPrintAsTheTableSays) {
  struct Case {
    const char* name;
    json args;
    std::optional<json> result;  // nullopt: an error is expected
    BridgeError::Kind error = BridgeError::Kind::InvalidArgument;
    const char* printed = nullptr;
    const char* error_mentions = nullptr;
  };
  const std::vector<Case> cases = {
      {"get_web_url", json::object(), json("")},
      {"is_desktop_mode", json::object(), json(false)},
      {"get_web_url", nullptr, json("")},  // no arguments object at all
      {"set_web_url", {{"url", "x"}}, json(nullptr), {}, "設置 Web URL: x"},
      {"set_web_url", {{"url", ""}}, json(nullptr), {}, "設置 Web URL: "},
      {"set_web_url", {{"url", "網址 with spaces"}}, json(nullptr), {}, "設置 Web URL: 網址 with spaces"},
      {"set_desktop_mode", {{"enabled", true}}, json(nullptr), {}, "設置桌面模式: true"},
      {"set_desktop_mode", {{"enabled", false}}, json(nullptr), {}, "設置桌面模式: false"},
      // Missing keys and wrong types name the command and the key; nothing is printed.
      {"set_web_url", json::object(), std::nullopt, BridgeError::Kind::InvalidArgument, nullptr, "`set_web_url`"},
      {"set_web_url", {{"url", nullptr}}, std::nullopt, BridgeError::Kind::InvalidArgument, nullptr, "`url`"},
      {"set_web_url", {{"url", 5}}, std::nullopt, BridgeError::Kind::InvalidArgument, nullptr, "`url`"},
      {"set_web_url", {{"URL", "x"}}, std::nullopt, BridgeError::Kind::InvalidArgument, nullptr, "`url`"},
      {"set_web_url", json::array({"x"}), std::nullopt, BridgeError::Kind::InvalidArgument, nullptr, "`url`"},
      {"set_desktop_mode", json::object(), std::nullopt, BridgeError::Kind::InvalidArgument, nullptr, "`enabled`"},
      {"set_desktop_mode", {{"enabled", "true"}}, std::nullopt, BridgeError::Kind::InvalidArgument, nullptr, "`set_desktop_mode`"},
      {"set_desktop_mode", {{"enabled", 1}}, std::nullopt, BridgeError::Kind::InvalidArgument, nullptr, "`enabled`"},
  };
  const AppState state{};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    Printed printed;
    const ShellCommandContext context{state, [] { return std::optional<std::string>(); }, printed.printer()};
    auto outcome = run_shell_command(c.name, c.args, context);
    ASSERT_TRUE(outcome.has_value());
    if (c.result) {
      ASSERT_TRUE(std::holds_alternative<json>(*outcome)) << std::get<BridgeError>(*outcome).message;
      EXPECT_EQ(std::get<json>(*outcome), *c.result);
    } else {
      ASSERT_TRUE(std::holds_alternative<BridgeError>(*outcome));
      const auto& error = std::get<BridgeError>(*outcome);
      EXPECT_EQ(error.kind, c.error);
      EXPECT_NE(error.message.find(c.error_mentions), std::string::npos) << error.message;
    }
    if (c.printed) {
      EXPECT_EQ(printed.lines, std::vector<std::string>{c.printed});
    } else {
      EXPECT_TRUE(printed.lines.empty());
    }
  }
}

TEST(ShellCommands, MatchNamesExactly) {
  const std::vector<std::string> not_commands = {
      "get_backend",        // the first eleven letters of get_backend_url
      "get_backend_url ",   "Get_Backend_Url", "GET_BACKEND_URL", "get-backend-url",
      "get_backend_urlx",   "", "is_desktop", "desktop_mode",
      std::string("get_web_url\0x", 13),
  };
  const AppState state{};
  const ShellCommandContext context{state, [] { return std::optional<std::string>("x"); }, [](const std::string&) {}};
  for (const auto& name : not_commands) {
    SCOPED_TRACE("[" + name + "]");
    EXPECT_FALSE(is_shell_command(name));
    EXPECT_FALSE(run_shell_command(name, json::object(), context).has_value());
  }
}

TEST(ShellCommands, StateIsNeverChangedBySetters) {
  const AppState state{};
  Printed printed;
  const ShellCommandContext context{state, [] { return std::optional<std::string>(); }, printed.printer()};
  run_shell_command("set_web_url", {{"url", "x"}}, context);
  run_shell_command("set_desktop_mode", {{"enabled", true}}, context);
  EXPECT_EQ(std::get<json>(*run_shell_command("get_web_url", {}, context)), json(""));
  EXPECT_EQ(std::get<json>(*run_shell_command("is_desktop_mode", {}, context)), json(false));
}

// get_backend_url reads the real environment at every call, and the address
// file of a running backend in a runtime folder of the test's own.
class BackendUrlFromEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_dir_ = old;
    runtime_dir_ = std::filesystem::temp_directory_path() /
                   ("brenvar-shell-runtime-" + std::to_string(::getpid()));
    std::filesystem::remove_all(runtime_dir_);
    std::filesystem::create_directories(runtime_dir_);
    setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv(kBackendUrlVariable);
    if (saved_runtime_dir_) setenv("XDG_RUNTIME_DIR", saved_runtime_dir_->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime_dir_);
  }
  std::filesystem::path address_file() const { return runtime_dir_ / "mcp-brenvar" / "backend-url"; }
  static std::string get_backend_url() {
    const AppState state{};
    const ShellCommandContext context{state, backend_url_reader(), [](const std::string&) {}};
    auto answer = run_shell_command("get_backend_url", json::object(), context);
    return answer && std::holds_alternative<json>(*answer) ? std::get<json>(*answer).get<std::string>()
                                                           : "(no text)";
  }

 private:
  std::filesystem::path runtime_dir_;
  std::optional<std::string> saved_runtime_dir_;
};

TEST_F(BackendUrlFromEnvironment, AnswersTheValueOrTheDefault) {
  struct Case {
    const char* title;
    const char* value;  // nullptr: unset
    const char* expected;
  } cases[] = {
      {"unset", nullptr, "http://127.0.0.1:8765"},
      {"empty stays empty", "", ""},
      {"loopback on another port", "http://127.0.0.1:9123", "http://127.0.0.1:9123"},
      {"no trimming or validation", "  not a url/ ", "  not a url/ "},
      {"non-ASCII text", "http://例子.測試:1/", "http://例子.測試:1/"},
      {"not valid UTF-8", "http://127.0.0.1:1/\xff\xfe", "http://127.0.0.1:8765"},
      {"truncated sequence", "http://x/\xe6\xb8", "http://127.0.0.1:8765"},
      {"overlong slash", "http://x/\xc0\xaf", "http://127.0.0.1:8765"},
      {"UTF-16 surrogate", "http://x/\xed\xa0\x80", "http://127.0.0.1:8765"},
  };
  const AppState state{};
  const ShellCommandContext context{state, backend_url_reader(), [](const std::string&) {}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    if (c.value) setenv(kBackendUrlVariable, c.value, 1);
    else unsetenv(kBackendUrlVariable);
    auto answer = run_shell_command("get_backend_url", json::object(), context);
    ASSERT_TRUE(answer && std::holds_alternative<json>(*answer));
    EXPECT_EQ(std::get<json>(*answer), json(c.expected));
  }
}

TEST_F(BackendUrlFromEnvironment, ABackendsAddressFileServesWindowsStartedOnTheirOwn) {
  EXPECT_EQ(get_backend_url(), "http://127.0.0.1:8765") << "no file, no variable";
  runtime_address::write(address_file(), "http://127.0.0.1:9321/k/abc");
  EXPECT_EQ(get_backend_url(), "http://127.0.0.1:9321/k/abc");
  runtime_address::write(address_file(), "http://127.0.0.1:9400/k/def");
  EXPECT_EQ(get_backend_url(), "http://127.0.0.1:9400/k/def") << "read again at every call";
  setenv(kBackendUrlVariable, "http://127.0.0.1:9000", 1);
  EXPECT_EQ(get_backend_url(), "http://127.0.0.1:9000") << "the variable wins";
  setenv(kBackendUrlVariable, "", 1);
  EXPECT_EQ(get_backend_url(), "") << "also when empty";
  unsetenv(kBackendUrlVariable);
  std::filesystem::permissions(address_file(), std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(get_backend_url(), "http://127.0.0.1:8765") << "a file others may read is not private";
}

TEST(BackendUrlChoice, TakesTheFileWithoutTheVariableOrForItsOwnOriginAndOnlyAWebAddress) {
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> file;
    std::optional<std::string> chosen;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "http://127.0.0.1:9321/k/abc", "http://127.0.0.1:9321/k/abc"},
      {"http://127.0.0.1:1", "http://127.0.0.1:9321/k/abc", "http://127.0.0.1:1"},
      {"", "http://127.0.0.1:9321/k/abc", ""},
      // The variable without the key names the backend that left the file.
      {"http://127.0.0.1:9321", "http://127.0.0.1:9321/k/abc", "http://127.0.0.1:9321/k/abc"},
      {"http://127.0.0.1:9321/", "http://127.0.0.1:9321/k/abc", "http://127.0.0.1:9321/k/abc"},
      {"http://localhost:9321", "http://127.0.0.1:9321/k/abc", "http://localhost:9321"},
      // A key of an earlier run of the backend at that origin: it restarted.
      {"http://127.0.0.1:9321/k/old", "http://127.0.0.1:9321/k/abc", "http://127.0.0.1:9321/k/abc"},
      {"http://127.0.0.1:9400/k/mine", "http://127.0.0.1:9321/k/abc", "http://127.0.0.1:9400/k/mine"},
      {std::nullopt, "javascript:alert(1)", std::nullopt},
      {std::nullopt, "file:///etc/passwd", std::nullopt},
      {std::nullopt, "127.0.0.1:9321", std::nullopt},
      {std::nullopt, "http://127.0.0.1:1/\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(unset)") + " / " + c.file.value_or("(no file)"));
    auto chosen = choose_backend_url(c.variable, [&] { return c.file; });
    EXPECT_EQ(chosen, c.chosen);

  }
}

TEST(SetupStep, PrintsTheAddressWithoutItsAccessKey) {
  const SetupPlan plan = plan_setup("http://127.0.0.1:9000/k/0123456789abcdef");
  ASSERT_EQ(plan.lines.size(), 2u);
  EXPECT_EQ(plan.lines[0], "檢測到 Web URL: http://127.0.0.1:9000/k/…");
  EXPECT_EQ(plan.navigate_to, "http://127.0.0.1:9000/k/0123456789abcdef");
}

TEST(SetupStep, PrintsThenNavigatesOnlyToAbsoluteWebAddresses) {
  struct Case {
    std::optional<std::string> web_url;
    std::optional<std::string> navigate_to;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"https://feedback.example:8443/path?q=1", "https://feedback.example:8443/path?q=1"},
      {"HTTP://LOCALHOST:1/", "HTTP://LOCALHOST:1/"},
      {"", std::nullopt},
      {"localhost:8765", std::nullopt},       // a bare host reads as a scheme
      {"127.0.0.1:8765", std::nullopt},
      {"/relative/path", std::nullopt},
      {"ftp://127.0.0.1/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"http://", std::nullopt},
      {" http://127.0.0.1:1/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.web_url.value_or("(unset)"));
    const SetupPlan plan = plan_setup(c.web_url);
    std::vector<std::string> expected;
    if (c.web_url) expected.push_back("檢測到 Web URL: " + *c.web_url);
    expected.emplace_back(kSetupDoneLine);
    EXPECT_EQ(plan.lines, expected);
    EXPECT_EQ(plan.navigate_to, c.navigate_to);
  }
}

}  // namespace
}  // namespace brenvar
