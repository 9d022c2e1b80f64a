// mcp-brenvar-server: parses its arguments, sets up logging on standard
// error, runs the web service and stops it cleanly on SIGINT/SIGTERM.

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_watcher.hpp"
#include "common/command_line_help.hpp"
#include "common/version.hpp"
#include "mcp/run_mcp.hpp"
#include "parsing/log_text.hpp"
#include "web_service.hpp"

namespace {

// The message of a log line with its control characters escaped: many
// messages carry what a page, an agent or a command sent.
class EscapedMessage : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm&,
              spdlog::memory_buf_t& out) override {
    const auto text = brenvar::server::escape_control(
        std::string_view(message.payload.data(), message.payload.size()));
    out.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<EscapedMessage>();
  }
};

// Standard output may be a protocol channel: every log line goes to stderr.
void log_to_stderr() {
  auto logger = spdlog::stderr_color_mt("mcp-brenvar-server");
  spdlog::set_default_logger(logger);
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<EscapedMessage>('*').set_pattern("%Y-%m-%d %H:%M:%S.%e [%^%l%$] %*");
  spdlog::set_formatter(std::move(formatter));
  if (const char* level = std::getenv("MCP_BRENVAR_LOG"))
    spdlog::set_level(spdlog::level::from_str(level));
}

bool parse_number(std::string_view text, long min, long max, long& number) {
  try {
    std::size_t used = 0;
    long value = std::stol(std::string(text), &used);
    if (used != text.size() || value < min || value > max) return false;
    number = value;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool parse_port(std::string_view text, unsigned short& port) {
  long value = 0;
  if (!parse_number(text, 1, 65535, value)) return false;
  port = static_cast<unsigned short>(value);
  return true;
}

// Reads the options after the mode word; returns an exit code on a bad one.
std::optional<int> parse_options(int argc, char** argv, bool demo_allowed,
                                 brenvar::server::WebServiceOptions& options) {
  options.port = brenvar::server::default_port();
  // Tests shorten the ping interval to see pings without waiting.
  if (const char* ping = std::getenv("MCP_BRENVAR_PING_MS"))
    options.ping_interval = std::chrono::milliseconds(std::max(100L, std::atol(ping)));
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      const auto help = brenvar::command_line::kServerHelp;
      std::fwrite(help.data(), 1, help.size(), stdout);
      return 0;
    } else if (arg == "--demo" && demo_allowed) {
      options.demo = true;
    } else if (arg == "--port" && i + 1 < argc) {
      if (!parse_port(argv[++i], options.port)) {
        std::fprintf(stderr,
                     "mcp-brenvar-server: --port needs a number from 1 to 65535, not '%s'\n",
                     argv[i]);
        return 2;
      }
    } else if (arg == "--max-result-mib" && i + 1 < argc) {
      namespace budget = brenvar::server::result_budget;
      long mib = 0;
      if (!parse_number(argv[++i], static_cast<long>(budget::min_line_mib),
                        static_cast<long>(budget::max_line_mib), mib)) {
        std::fprintf(stderr,
                     "mcp-brenvar-server: --max-result-mib needs a whole number of MiB from %zu "
                     "to %zu, not '%s'\n",
                     budget::min_line_mib, budget::max_line_mib, argv[i]);
        return 2;
      }
      options.max_result_bytes = static_cast<std::size_t>(mib) * 1024 * 1024;
    } else if (arg == "--data-dir" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (arg == "--auto-reply" && i + 1 < argc) {
      using Mode = brenvar::server::AutoReplyOptions::Mode;
      std::string_view mode = argv[++i];
      if (mode != "semi" && mode != "auto") {
        std::fprintf(stderr,
                     "mcp-brenvar-server: --auto-reply takes 'semi' (a countdown the user can "
                     "stop) or 'auto' (answer at once), not '%s'\n",
                     argv[i]);
        return 2;
      }
      options.auto_reply.mode = mode == "semi" ? Mode::semi_automatic : Mode::automatic;
    } else if ((arg == "--auto-reply-seconds" || arg == "--evaluator-timeout") && i + 1 < argc) {
      long seconds = 0;
      if (!parse_number(argv[++i], 1, 86400, seconds)) {
        std::fprintf(stderr, "mcp-brenvar-server: %s needs whole seconds from 1 to 86400, not '%s'\n",
                     argv[i - 1], argv[i]);
        return 2;
      }
      (arg == "--evaluator-timeout" ? options.evaluator.time_limit : options.auto_reply.countdown) =
          std::chrono::seconds(seconds);
    } else if (arg == "--auto-reply-text" && i + 1 < argc) {
      options.auto_reply.text = argv[++i];
      if (options.auto_reply.text.empty()) {
        std::fputs("mcp-brenvar-server: --auto-reply-text needs a text to send\n", stderr);
        return 2;
      }
    } else if (arg == "--evaluator" && i + 1 < argc) {
      options.evaluator.command = argv[++i];
      if (options.evaluator.command.find_first_not_of(" \t") == std::string::npos) {
        std::fputs("mcp-brenvar-server: --evaluator needs the command to run\n", stderr);
        return 2;
      }
    } else {
      std::fprintf(stderr, "mcp-brenvar-server: unknown argument '%s'\n%.*s", argv[i],
                   static_cast<int>(brenvar::command_line::kServerUsage.size()),
                   brenvar::command_line::kServerUsage.data());
      return 2;
    }
  }
  return std::nullopt;
}

// Everything of the service that outlives the process is settled by stop():
// the session archived, the address file removed, the agent answered. An
// answer dropped then may keep its worker busy for seconds (and the leak
// check at exit would scan all it holds), so the process ends here.
int finish(const brenvar::server::WebService& service, int code) {
  if (!service.abandoned_work()) return code;
  spdlog::info("stopped");
  spdlog::default_logger()->flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

// A port that is taken is the usual failure: one clear line, then exit 1.
bool start_service(brenvar::server::WebService& service) {
  try {
    service.start();
    return true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "mcp-brenvar-server: %s\n", error.what());
    return false;
  }
}

int serve(int argc, char** argv) {
  brenvar::server::WebServiceOptions options;
  if (auto code = parse_options(argc, argv, true, options)) return *code;

  boost::asio::io_context io;
  brenvar::server::WebService service(io, options);
  if (!start_service(service)) return 1;

  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  boost::asio::steady_timer grace(io);
  signals.async_wait([&](boost::system::error_code ec, int signal_number) {
    if (ec) return;
    spdlog::info("signal {} received; closing pages and ending commands", signal_number);
    service.stop();
    // Give the close handshakes a moment, then stop whatever still waits.
    grace.expires_after(std::chrono::milliseconds(500));
    grace.async_wait([&](boost::system::error_code) { io.stop(); });
  });
  io.run();
  finish(service, 0);
  spdlog::info("stopped");
  return 0;
}

// MCP on standard input/output, with the web service in the same process.
int mcp(int argc, char** argv) {
  brenvar::server::WebServiceOptions options;
  if (auto code = parse_options(argc, argv, false, options)) return *code;
  options.any_port_if_taken = true;
  options.close_windows_on_stop = true;
  boost::asio::io_context io;
  brenvar::server::WebService service(io, options);
  if (!start_service(service)) return 1;
  return finish(service, brenvar::mcp::run_mcp(io, service.broker(), [&] { service.stop(); }));
}

void print(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "--version") {
    print(stdout, "mcp-brenvar-server " + std::string(brenvar::kVersion) + "\n");
    return 0;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    print(stdout, brenvar::command_line::kServerHelp);
    return 0;
  }
  log_to_stderr();
  // What stops a start (no private place for the data) is said in one line.
  try {
    if (command == "serve") return serve(argc, argv);
    if (command == "mcp") return mcp(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "mcp-brenvar-server: %s\n", error.what());
    return 1;
  }
  // Started by the server itself, beside it (commands/command_watcher.hpp).
  if (command == "watch-commands") return brenvar::server::run_command_watcher(argc, argv);
  if (!command.empty())
    std::fprintf(stderr, "mcp-brenvar-server: unknown mode '%s'\n", argv[1]);
  print(stderr, brenvar::command_line::kServerUsage);
  print(stderr, "Try 'mcp-brenvar-server --help' for the options.\n");
  return 2;
}
