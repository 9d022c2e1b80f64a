#include "web/page_channel.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "evaluator/evaluator_protocol.hpp"
#include "parsing/bounded_json.hpp"

namespace brenvar::server {
using nlohmann::json;
using namespace std::chrono_literals;

std::int64_t now_milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

PageChannel::PageChannel(ServiceContext& context, PageLink& link)
    : context_(context), link_(link), ping_timer_(context.io) {}

PageChannel::~PageChannel() {
  ping_timer_.cancel();
  for (auto& command : commands_) command->terminate();
  if (evaluation_) evaluation_->cancel();
  if (open_) context_.hub.detach(link_);
}

void PageChannel::open(const std::string& session_token) {
  open_ = true;
  shown_session_ = session_token;
  context_.hub.attach(link_);
  if (!session_token.empty() && session_token != context_.hub.current_id())
    spdlog::info("a page returned with session {}; the current one is {}", session_token,
                 context_.hub.current_id().empty() ? "none" : context_.hub.current_id());
  json hello = {{"type", "connection_established"},
                {"messageCode", "system.connectionEstablished"},
                {"timestamp", now_milliseconds()}};
  if (!context_.hub.current_id().empty()) hello["session_id"] = context_.hub.current_id();
  reply(hello);
  do_ping();
}

void PageChannel::do_ping() {
  ping_timer_.expires_after(context_.ping_interval);
  ping_timer_.async_wait([this](boost::system::error_code ec) {
    if (ec) return;
    reply({{"type", "ping"}, {"timestamp", now_milliseconds()}});
    do_ping();
  });
}

namespace {

using Refuse = std::function<void(const std::string& code, const std::string& why, json params)>;

// The answer is fitted to what agents accept before the session takes it,
// so one that cannot fit leaves the session waiting for another. It goes to
// the session that was current when it came, even if its page has closed
// since; `refuse` tells the page, while there is one, why it was not taken.
void fit_and_submit(ServiceContext& context, const json& message, AnswerDraft draft,
                    Refuse refuse) {
  // The page names the session it answers; the hub refuses the answer when
  // that session is no longer the one waiting.
  json named_session = message.value("session_id", json());
  json user_message = message.value("user_message", json());
  context.hub.answer_coming();
  context.answers.prepare(
      std::move(draft), [&context, refuse = std::move(refuse),
                         named_session = std::move(named_session),
                         user_message = std::move(user_message),
                         session = context.hub.current_id()](FitResult result) {
        context.hub.answer_arrived();
        if (auto* refusal = std::get_if<AnswerRefusal>(&result))
          return refuse(refusal->message_code, refusal->message, std::move(refusal->params));
        if (context.hub.current_id() != session)
          return refuse("session.expired",
                        "the session you answered ended while the answer was prepared, so it "
                        "reached no agent",
                        json::object());
        auto& answer = std::get<FittedAnswer>(result);
        json images = json::array();
        for (auto& image : answer.images)
          images.push_back({{"type", image.mime_type}, {"data", std::move(image.base64_data)}});
        json fitted = {{"feedback", std::move(answer.text)}, {"images", std::move(images)}};
        if (!named_session.is_null()) fitted["session_id"] = named_session;
        if (!user_message.is_null()) fitted["user_message"] = user_message;
        if (auto refused = context.hub.submit_feedback(std::move(fitted)))
          refuse(refused->code, refused->message, json::object());
      });
}

}  // namespace

void PageChannel::receive(std::string text) {
  if (reading_aside_) {
    held_frames_.push_back(std::move(text));
    return;
  }
  take(std::move(text));
}

void PageChannel::take(std::string text) {
  if (text.size() < kReadAsideBytes) {
    // A text cut inside an emoji reaches us as a lone surrogate; the answer
    // is read with U+FFFD in its place rather than refused whole.
    if (text.find("\\u") != std::string::npos) text = replace_lone_surrogates(text);
    std::string parse_error;
    auto parsed = parse_json(text, &parse_error);
    handle(std::move(parsed), parse_error, std::nullopt);
    return;
  }
  reading_aside_ = true;
  context_.hub.answer_coming();
  spdlog::info("reading a page's message of {} MiB aside from the agent's channel",
               (text.size() + (1 << 20) - 1) >> 20);
  context_.answers.read_message(
      std::move(text), [this, page = std::weak_ptr<bool>(alive_),
                        &context = context_](ReadPageMessage read) {
        if (page.expired()) {
          // An answer still goes to the session it was written for.
          if (read.draft && !context.hub.check_answerable(*read.message))
            fit_and_submit(context, *read.message, std::move(*read.draft),
                           [](const std::string&, const std::string&, json) {});
          context.hub.answer_arrived();
          return;
        }
        reading_aside_ = false;
        handle(std::move(read.message), read.error, std::move(read.draft));
        context.hub.answer_arrived();
        while (!reading_aside_ && !held_frames_.empty()) {
          auto next = std::move(held_frames_.front());
          held_frames_.pop_front();
          take(std::move(next));
        }
      });
}

void PageChannel::handle(std::optional<json> parsed, const std::string& parse_error,
                         std::optional<AnswerDraft> draft) {
  if (!parsed || !parsed->is_object() || !parsed->value("type", json()).is_string()) {
    const std::string why = parsed ? "the message is not a JSON object with a text `type`" : parse_error;
    spdlog::warn("a page sent a message that was refused: {}", why);
    notify_refusal("error.invalidInput", "the message was refused: " + why);
    return;
  }
  const json& message = *parsed;
  const auto type = message["type"].get<std::string>();

  if (type == "get_status") {
    report_status();
  } else if (type == "heartbeat") {
    reply({{"type", "heartbeat_response"}, {"timestamp", now_milliseconds()}});
  } else if (type == "pong" || type == "user_timeout") {
    // Nothing to do: the pong proves the page alive, the page closes itself
    // on its own timeout.
  } else if (type == "submit_feedback") {
    submit_feedback(message, std::move(draft));
  } else if (type == "end_task") {
    if (auto refused = context_.hub.end_task()) refuse_and_resync(refused->code, refused->message);
  } else if (type == "run_command") {
    run_command(message);
  } else if (type == "user_typing") {
    // The hub tells every page when it stops its countdown; with none
    // running, this page may stop whatever it shows.
    if (!context_.hub.user_typing()) reply({{"type", "countdown_stop"}});
  } else if (type == "update_timeout_settings") {
    auto settings = message.value("settings", json());
    bool enabled = settings.is_object() && settings.value("enabled", json()) == true;
    auto seconds = settings.is_object() ? settings.value("seconds", json()) : json();
    if (!settings.is_object() || (enabled && !seconds.is_number_integer())) {
      notify_refusal("settings.invalidValue",
                     "timeout settings need `enabled` and whole `seconds`");
      return;
    }
    json accepted = {{"enabled", enabled}};
    if (seconds.is_number_integer())
      accepted["seconds"] = std::clamp<std::int64_t>(seconds.get<std::int64_t>(), 300, 86400);
    context_.hub.broadcast({{"type", "update_timeout_settings"}, {"settings", accepted}});
  } else if (type == "check_agent_status") {
    check_agent_status();
  } else if (type == "request_agent_evaluate") {
    request_agent_evaluate();
  } else if (type == "cancel_agent_evaluate") {
    cancel_agent_evaluate();
  } else {
    spdlog::debug("a page sent the unknown message type {}; ignored", type);
  }
}

void PageChannel::notify_refusal(const std::string& code, const std::string& why, json params) {
  reply({{"type", "notification"},
         {"code", code},
         {"messageCode", code},
         {"params", std::move(params)},
         {"message", why},
         {"severity", "error"}});
}

void PageChannel::submit_feedback(const json& message, std::optional<AnswerDraft> draft) {
  // Refused at once when no one waits for it: fitting images takes a while.
  if (auto refused = context_.hub.check_answerable(message))
    return refuse_and_resync(refused->code, refused->message);
  if (!draft) draft = read_answer_draft(message);
  if (!draft) {
    if (auto refused = context_.hub.submit_feedback(message))
      refuse_and_resync(refused->code, refused->message);
    return;
  }
  fit_and_submit(context_, message, std::move(*draft),
                 [this, page = std::weak_ptr<bool>(alive_)](const std::string& code,
                                                            const std::string& why, json params) {
                   if (!page.expired()) refuse_and_resync(code, why, std::move(params));
                 });
}

void PageChannel::refuse_and_resync(const std::string& code, const std::string& why,
                                    json params) {
  spdlog::info("refused a page's request: {}", why);
  notify_refusal(code, why, std::move(params));
  // The page's form follows the session again, whatever it had assumed.
  reply({{"type", "status_update"}, {"status_info", context_.hub.status_info()}});
}

// A page learns of a session from `session_updated`, which makes it fetch
// and render the summary. A page that opens after the session was announced
// (a new window, a reload) missed that, so a waiting session is announced to
// it once here, in place of the status report: the page draws a report of a
// waiting session as a banner over the summary, and a report routed apart
// from the announcement showed that banner over a summary already drawn.
void PageChannel::report_status() {
  const auto* session = context_.hub.current();
  const bool announce = session && session->value("status", "") == "waiting" &&
                        shown_session_ != context_.hub.current_id();
  if (!announce) reply({{"type", "status_update"}, {"status_info", context_.hub.status_info()}});
  if (auto left = context_.hub.countdown_left()) reply({{"type", "countdown_start"}, {"seconds", *left}});
  if (!announce) return;
  shown_session_ = context_.hub.current_id();
  // No message code: the page already says the session was updated, and a
  // second notice saying so covered the form's buttons as the window opened.
  reply({{"type", "session_updated"},
         {"action", "session_shown"},
         {"session_info", *session},
         {"project_directory", session->value("project_directory", "")}});
}

// The English text is for logs and older pages; the page says it in its own
// language from the code.
void PageChannel::refuse_command(const std::string& code, const std::string& why, json params,
                                 const json& command_id) {
  json message{{"type", "command_error"},
               {"error", why},
               {"messageCode", code},
               {"params", std::move(params)}};
  if (!command_id.is_null()) message["command_id"] = command_id;
  reply(std::move(message));
}

namespace {

// The page names each command it starts, so that the output of two running at
// once can be told apart; a name that is not a short string is left out.
json command_id_of(const json& message) {
  auto id = message.value("command_id", json());
  constexpr std::size_t kMaxCommandIdChars = 64;
  if (id.is_string() && !id.get<std::string>().empty() &&
      id.get<std::string>().size() <= kMaxCommandIdChars)
    return id;
  return json();
}

}  // namespace

void PageChannel::run_command(const json& message) {
  auto command = message.value("command", json());
  const json id = command_id_of(message);
  if (!command.is_string() ||
      command.get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos) {
    refuse_command("commands.errors.empty", "the command is empty", json::object(), id);
    return;
  }
  std::erase_if(commands_, [](const auto& running) { return running->finished(); });
  if (commands_.size() >= kMaxCommandsPerPage) {
    refuse_command("commands.errors.tooMany",
                   "too many commands are still running; wait for one to finish",
                   json::object(), id);
    return;
  }
  const auto* session = context_.hub.current();
  std::filesystem::path directory =
      session ? session->value("project_directory", "") : std::string();
  if (directory.empty()) {
    refuse_command("commands.errors.noSession",
                   "no session is open, so there is no project directory to run it in",
                   json::object(), id);
    return;
  }

  RunningCommand::Callbacks callbacks{
      [this, id](const std::string& output) {
        json sent{{"type", "command_output"}, {"output", output}};
        if (!id.is_null()) sent["command_id"] = id;
        reply(std::move(sent));
      },
      [this, id](int exit_code) {
        json sent{{"type", "command_complete"}, {"exit_code", exit_code}};
        if (!id.is_null()) sent["command_id"] = id;
        reply(std::move(sent));
      },
      [this] { return link_.pending_bytes() < kMaxPendingOutput; }};
  CommandStartError error;
  auto running = RunningCommand::start(context_.io, *context_.commands, command.get<std::string>(),
                                       directory, std::move(callbacks), error);
  if (!running) {
    refuse_command(error.code, error.message, std::move(error.params), id);
    return;
  }
  spdlog::info("running a page's command in {} (process group {})", directory.string(),
               running->pid());
  commands_.push_back(std::move(running));
}

namespace {

constexpr const char* kEvaluatorSetup =
    "no evaluating agent is set up: start the server with --evaluator COMMAND (in the MCP "
    "settings, add \"--evaluator\", \"COMMAND\" to args), then restart the agent";

}  // namespace

// Set up only by a start option, so the answer holds for the server's whole
// run: `retry` false tells the page that asking again is pointless.
void PageChannel::check_agent_status() {
  if (context_.evaluator.command.empty())
    reply({{"type", "agent_status"}, {"available", false}, {"retry", false},
           {"reason", kEvaluatorSetup}, {"messageCode", "agent.setupRequired"}});
  else
    reply({{"type", "agent_status"}, {"available", true}, {"reason", ""}});
}

void PageChannel::request_agent_evaluate() {
  if (context_.evaluator.command.empty()) {
    reply({{"type", "agent_setup_required"},
           {"retry", false},
           {"message", kEvaluatorSetup},
           {"messageCode", "agent.setupRequired"},
           {"instructions",
            json::array({"Start the server with --evaluator COMMAND; COMMAND reads the session "
                         "as JSON on standard input and writes one JSON object on standard "
                         "output (see the README).",
                         "Until then, write your feedback yourself and submit it."})}});
    return;
  }
  if (evaluation_ && !evaluation_->over()) {
    reply(evaluator_failure("an evaluation is already running; wait for it or cancel it",
                            "agent.alreadyRunning"));
    return;
  }
  const auto* session = context_.hub.current();
  if (!session || session->value("status", "") != session_status::waiting) {
    reply(evaluator_failure("no session is waiting for an answer, so there is nothing to evaluate",
                            "agent.noWaitingSession"));
    return;
  }
  const std::string directory = session->value("project_directory", "");
  std::string error;
  evaluation_ = EvaluatorRun::start(
      context_.io, *context_.commands, context_.evaluator, directory,
      evaluator_input(directory, session->value("summary", "")),
      [this](json message) {
        spdlog::info("evaluating agent answered: {}", message.value("type", ""));
        reply(message);
      },
      error);
  if (!evaluation_) {
    reply(evaluator_failure(error, "agent.cannotStart", {{"reason", error}}));
    return;
  }
  reply({{"type", "agent_evaluating"}});
}

void PageChannel::cancel_agent_evaluate() {
  if (evaluation_ && !evaluation_->over()) spdlog::info("the user cancelled the evaluating agent");
  if (evaluation_) evaluation_->cancel();
  evaluation_.reset();
  reply({{"type", "agent_cancelled"}});
}

}  // namespace brenvar::server
