#pragma once

// A web service context on temporary storage, with pages that record what
// they were sent. No sockets: tests call the handlers directly.

#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "answers/result_budget.hpp"
#include "support/test_folder.hpp"
#include "web/page_channel.hpp"
#include "web/service_context.hpp"

namespace brenvar::server::testing {

class FakePage : public PageLink {
 public:
  void send(const nlohmann::json& message) override { sent.push_back(message); }
  void close(int code, const std::string& reason) override { closed.emplace_back(code, reason); }
  std::size_t pending_bytes() const override { return pending; }

  std::vector<nlohmann::json> of_type(const std::string& type) const {
    std::vector<nlohmann::json> found;
    for (const auto& message : sent)
      if (message.value("type", "") == type) found.push_back(message);
    return found;
  }

  std::vector<nlohmann::json> sent;
  std::vector<std::pair<int, std::string>> closed;
  std::size_t pending = 0;  // what a slow page has not taken yet
};

class ServiceFixture {
 public:
  ServiceFixture()
      : storage(StoragePaths{folder / "data/mcp-brenvar.sqlite3", folder / "data/settings.json",
                             folder / "data/session-history.json"}),
        settings(storage),
        history(storage),
        hub(io, history, [this] { return launch_desktop(); }, {}, close_grace),
        answers(io, result_budget::default_line_bytes),
        context{io, 8765, folder / "web", settings, history, hub, answers} {
    context.commands = &commands;
  }

  // Runs the io_context until `done` holds or `limit` passes.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      io.run_for(std::chrono::milliseconds(10));
      io.restart();
    }
    return done();
  }

  static const std::filesystem::path& private_folder(const TestFolder& folder) {
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
    return folder.path();
  }

  boost::asio::io_context io;
  TestFolder folder;
  Storage storage;
  // The record folder's parent stands for the private app folder.
  CommandGroups commands{io, private_folder(folder) / "commands"};
  SettingsStore settings;
  HistoryStore history;
  int desktop_launches = 0;
  // What a window that cannot start says; nothing: it starts.
  std::optional<std::string> launch_failure;
  std::optional<std::string> launch_desktop() {
    ++desktop_launches;
    return launch_failure;
  }
  // Short, so that tests see a closed window end its call without waiting.
  static constexpr std::chrono::milliseconds close_grace{300};
  SessionHub hub;
  AnswerPreparer answers;
  ServiceContext context;
};

// The fixture with one page connected to it and a session waiting for an
// answer in `folder/project`.
class PageFixture : public ServiceFixture {
 public:
  std::filesystem::path project() const { return folder.path() / "project"; }
  void open_session(const std::string& summary = "summary") {
    std::filesystem::create_directories(project());
    hub.open_session(project().string(), summary);
  }
  void connect_page() {
    channel.emplace(context, page);
    channel->open("");
  }

  FakePage page;
  std::optional<PageChannel> channel;
};

// Alive and not a zombie waiting for whoever inherited it to reap it.
inline bool process_alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  auto stat = TestFolder::read("/proc/" + std::to_string(pid) + "/stat");
  auto state = stat.rfind(')');
  return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z';
}

}  // namespace brenvar::server::testing
