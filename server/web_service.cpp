#include "web_service.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "commands/command_watcher.hpp"
#include "common/runtime_address.hpp"
#include "processes/child_descriptors.hpp"
#include "storage/storage_paths.hpp"
#include "transport/listener.hpp"
#include "web/access_key.hpp"
#include "web/service_context.hpp"
#include "window/desktop_launcher.hpp"

namespace brenvar::server {
namespace fs = std::filesystem;
using tcp = boost::asio::ip::tcp;

namespace {

const char* kDemoSummary = R"(# Demo session

The agent finished a change and waits for your answer.

## What changed

- Parsed the configuration file **once** at start-up
- Added a `--verbose` switch

```cpp
int main(int argc, char** argv) {
  return run(parse_arguments(argc, argv));
}
```

| File | Lines added | Lines removed |
|------|------------:|--------------:|
| `src/config.cpp` | 42 | 7 |
| `src/main.cpp` | 5 | 1 |

See [the project page](https://example.org/mcp-brenvar) for more.
)";

// A missing part of the installation is said at start, in words that say what
// to do, rather than when a call waits for a window that cannot come.
void report_missing_parts(const fs::path& web_root, const fs::path& desktop, bool window_needed) {
  std::error_code ec;
  if (!fs::is_regular_file(web_root / "page" / "index.html", ec))
    spdlog::error("the web client is missing from {}: install it there (make install puts it in "
                  "PREFIX/share/mcp-brenvar/web)",
                  web_root.string());
  if (window_needed && ::access(desktop.c_str(), X_OK) != 0)
    spdlog::error("the desktop window {} is missing or not executable, so no window can open for "
                  "a session: install mcp-brenvar-desktop beside the server, or set "
                  "MCP_BRENVAR_DESKTOP to its path",
                  desktop.string());
}

}  // namespace

struct WebService::State {
  State(boost::asio::io_context& io_context, WebServiceOptions opts)
      : io(io_context),
        options(std::move(opts)),
        paths(resolve_storage_paths(options.data_dir, process_environment())),
        storage(paths),
        commands(io, command_record_dir(process_environment())),
        settings(storage),
        history(storage),
        hub(io, history,
            [this]() -> std::optional<std::string> {
              if (options.launch_desktop && launcher) return launcher->launch();
              return std::nullopt;
            },
            options.auto_reply),
        answers(io, options.max_result_bytes),
        context{io,
                options.port,
                options.web_root.empty() ? default_web_root() : options.web_root,
                settings,
                history,
                hub,
                answers} {
    context.ping_interval = options.ping_interval;
    context.blocking_work = &local_reads;
    context.access_key = make_access_key();
    context.commands = &commands;
    context.evaluator = options.evaluator;
  }

  boost::asio::io_context& io;
  WebServiceOptions options;
  StoragePaths paths;
  Storage storage;
  CommandGroups commands;  // gone after the pages, so it ends what they leave
  SettingsStore settings;
  HistoryStore history;
  std::optional<DesktopLauncher> launcher;  // once the port is known
  SessionHub hub;
  AnswerPreparer answers;  // gone before the hub, so no fitted answer outlives it
  ServiceContext context;
  // Two reads of dropped files at once, and room for a drop of ten more.
  BlockingPool local_reads{io, 2, 14};
  std::shared_ptr<Listener> listener;
  std::optional<fs::path> address_file;  // written at start, removed at stop while still ours
  std::string access_url;

  void forget_address_file() {
    if (address_file) runtime_address::remove_if_holds(*address_file, access_url);
    address_file.reset();
  }
};

WebService::WebService(boost::asio::io_context& io, WebServiceOptions options)
    : state_(std::make_unique<State>(io, std::move(options))) {}

WebService::~WebService() {
  if (state_->listener) state_->listener->stop();
  state_->forget_address_file();
  state_->hub.forget_pages();
  // Windows told to close go within moments; their exits are logged before
  // the process ends, and none is left unaccounted for.
  if (state_->options.close_windows_on_stop && state_->launcher &&
      !state_->launcher->await_windows(std::chrono::seconds(2)))
    spdlog::info("a desktop window is still open; leaving it");
}

namespace {

boost::system::error_code listen_on(tcp::acceptor& acceptor, unsigned short port) {
  boost::system::error_code ec;
  tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
  if (acceptor.is_open()) acceptor.close(ec);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) keep_from_children(acceptor.native_handle());
  if (!ec) acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  return ec;
}

}  // namespace

void WebService::start() {
  adopt_orphans();
  start_command_watcher(state_->commands.record_dir(), state_->commands.run_id());
  const auto port = state_->options.port;
  tcp::acceptor acceptor(state_->io);
  auto ec = listen_on(acceptor, port);
  // An agent's server must not die because another instance holds the port:
  // the window it starts is told the address it really got.
  if (ec == boost::asio::error::address_in_use && state_->options.any_port_if_taken) {
    spdlog::warn("port {} is taken; using a free port instead", port);
    ec = listen_on(acceptor, 0);
  }
  if (ec)
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             ec.message() +
                             " (is another instance running? choose another port with --port)");
  state_->options.port = acceptor.local_endpoint().port();
  state_->context.port = state_->options.port;
  state_->access_url = url() + access_path(state_->context.access_key);
  const auto desktop = desktop_executable(process_environment()("MCP_BRENVAR_DESKTOP"));
  state_->launcher.emplace(state_->io, desktop, state_->access_url,
                           [&hub = state_->hub](const std::string& text) { hub.window_failed(text); });
  report_missing_parts(state_->context.web_root, desktop,
                       state_->options.launch_desktop &&
                           state_->options.auto_reply.mode != AutoReplyOptions::Mode::automatic);
  publish_address();
  state_->listener = std::make_shared<Listener>(state_->context, std::move(acceptor));
  state_->listener->run();
  spdlog::info("web service on {} (web root {}, settings and history in {})", url(),
               state_->context.web_root.string(), state_->paths.database_file.string());
  try {
    state_->storage.connection();  // imports the files of older versions now
  } catch (const StorageError& error) {
    spdlog::error("{} ({}); settings and history are not saved until this is mended", error.what(),
                  state_->paths.database_file.string());
  }
  if (state_->options.demo) state_->hub.open_session(fs::current_path().string(), kDemoSummary);
}

// Windows started on their own find this run, key and all, in the file.
void WebService::publish_address() {
  auto file = runtime_address::address_file(runtime_address::EnvLookup(process_environment()));
  try {
    runtime_address::write(file, state_->access_url);
    state_->address_file = file;
  } catch (const std::exception& error) {
    spdlog::warn("windows started on their own will not find this service: {}", error.what());
  }
}

void WebService::stop() {
  if (state_->listener) state_->listener->stop();
  state_->forget_address_file();
  // An answer still being read or fitted would reach no agent: the session
  // ends as stopped below, and the process does not wait for it.
  abandoned_work_ = state_->answers.busy();
  state_->answers.abandon();
  // Sent before the close frames, which would otherwise start the pages'
  // reconnection. No text: the page shows its own.
  if (state_->options.close_windows_on_stop)
    state_->hub.broadcast({{"type", "desktop_close_request"}});
  state_->hub.shutdown();
}

mcp::FeedbackBroker& WebService::broker() { return state_->hub; }
bool WebService::abandoned_work() const { return abandoned_work_; }
SessionHub& WebService::hub() { return state_->hub; }
std::string WebService::url() const {
  return "http://127.0.0.1:" + std::to_string(state_->options.port);
}

unsigned short default_port() {
  if (const char* value = std::getenv("MCP_WEB_PORT")) {
    char* end = nullptr;
    long port = std::strtol(value, &end, 10);
    if (end && *end == '\0' && port > 0 && port < 65536) return static_cast<unsigned short>(port);
    spdlog::warn("MCP_WEB_PORT={} is not a port number; using 8765", value);
  }
  return 8765;
}

fs::path default_web_root() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return BRENVAR_SOURCE_WEB_DIR;
  // An installed tree, wherever it was installed or moved to: bin/ beside share/.
  const auto installed = exe.parent_path().parent_path() / "share" / "mcp-brenvar" / "web";
  if (fs::is_regular_file(installed / "page" / "index.html", ec)) return installed;
  const fs::path build_dir = BRENVAR_BUILD_DIR;
  auto [end, _] = std::mismatch(build_dir.begin(), build_dir.end(), exe.begin(), exe.end());
  if (end == build_dir.end()) return BRENVAR_SOURCE_WEB_DIR;
  return installed;  // missing: the start-up check names it
}

}  // namespace brenvar::server
