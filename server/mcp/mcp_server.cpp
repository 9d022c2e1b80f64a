#include "mcp_server.hpp"

#include <array>
#include <map>
#include <type_traits>

#include "feedback_tool.hpp"
#include "json_rpc.hpp"

namespace brenvar::mcp {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 3> supported_versions = {"2024-11-05", "2025-03-26",
                                                                latest_protocol_version};

}  // namespace

std::string negotiate_protocol_version(std::string_view requested) {
  for (std::string_view version : supported_versions) {
    if (version == requested) return std::string(version);
  }
  return latest_protocol_version;
}

struct McpServer::Shared {
  struct PendingCall {
    json progress_token;  // null when the client asked for no progress
    std::chrono::steady_clock::time_point started;
    std::chrono::seconds timeout;
    long long last_progress = 0;
  };

  Send send;
  std::map<std::string, PendingCall> pending;  // by id as JSON text

  void write(const json& message) { send(json_rpc::serialize(message)); }
};

McpServer::McpServer(FeedbackBroker& broker, ServerIdentity identity, Send send, Clock clock)
    : broker_(broker),
      identity_(std::move(identity)),
      clock_(std::move(clock)),
      shared_(std::make_shared<Shared>(Shared{std::move(send), {}})) {}

McpServer::~McpServer() = default;

std::size_t McpServer::pending_calls() const { return shared_->pending.size(); }

void McpServer::report_progress() {
  const auto now = clock_();
  for (auto& [key, call] : shared_->pending) {
    if (call.progress_token.is_null()) continue;
    const long long waited =
        std::chrono::duration_cast<std::chrono::seconds>(now - call.started).count();
    if (waited <= call.last_progress) continue;  // progress must grow
    call.last_progress = waited;
    shared_->write({{"jsonrpc", "2.0"},
                    {"method", "notifications/progress"},
                    {"params",
                     {{"progressToken", call.progress_token},
                      {"progress", waited},
                      {"total", call.timeout.count()},
                      {"message", "Waiting for the user's answer"}}}});
  }
}

void McpServer::handle_line(std::string_view line) {
  std::visit(
      [&](auto&& incoming) {
        using T = std::decay_t<decltype(incoming)>;
        if constexpr (std::is_same_v<T, json_rpc::Request>) {
          on_request(incoming.id, incoming.method, incoming.params);
        } else if constexpr (std::is_same_v<T, json_rpc::Notification>) {
          on_notification(incoming.method, incoming.params);
        } else if constexpr (std::is_same_v<T, json_rpc::Rejected>) {
          shared_->write(incoming.answer);
        }
      },
      json_rpc::classify(line));
}

void McpServer::on_request(const json& id, const std::string& method, const json& params) {
  if (!params.is_null() && !params.is_object()) {
    shared_->write(json_rpc::error(id, json_rpc::invalid_params,
                                   "Invalid params: \"params\" must be an object"));
    return;
  }
  if (method == "initialize") {
    shared_->write(initialize(id, params));
  } else if (method == "ping") {
    shared_->write(json_rpc::result(id, json::object()));
  } else if (method == "tools/list") {
    shared_->write(json_rpc::result(id, {{"tools", json::array({feedback_tool::definition()})}}));
  } else if (method == "tools/call") {
    call_tool(id, params);
  } else {
    shared_->write(json_rpc::error(id, json_rpc::method_not_found, "Method not found: " + method));
  }
}

void McpServer::on_notification(const std::string& method, const json& params) {
  // A cancelled call still holds its session open for the user; only its
  // answer is dropped, as the client no longer waits for it.
  if (method == "notifications/cancelled" && params.is_object()) {
    if (const auto id = params.find("requestId"); id != params.end()) {
      shared_->pending.erase(id->dump());
    }
  }
  // notifications/initialized and anything unknown need no answer.
}

json McpServer::initialize(const json& id, const json& params) {
  const json requested = params.is_object() ? params.value("protocolVersion", json()) : json();
  if (!requested.is_string()) {
    return json_rpc::error(id, json_rpc::invalid_params,
                           "Invalid params: \"protocolVersion\" must be a string");
  }
  return json_rpc::result(
      id, {{"protocolVersion", negotiate_protocol_version(requested.get<std::string>())},
           {"capabilities", {{"tools", {{"listChanged", false}}}}},
           {"serverInfo", {{"name", identity_.name}, {"version", identity_.version}}},
           {"instructions",
            "Call interactive_feedback with a Markdown summary of your work whenever you "
            "finish a step; it returns the user's answer."}});
}

void McpServer::call_tool(const json& id, const json& params) {
  const json name = params.is_object() ? params.value("name", json()) : json();
  if (!name.is_string()) {
    shared_->write(
        json_rpc::error(id, json_rpc::invalid_params, "Invalid params: \"name\" must name a tool"));
    return;
  }
  if (name != feedback_tool::name) {
    shared_->write(json_rpc::error(id, json_rpc::invalid_params,
                                   "Unknown tool: " + name.get<std::string>() +
                                       " (this server offers " + feedback_tool::name + ")"));
    return;
  }
  const json arguments = params.value("arguments", json::object());
  auto parsed = feedback_tool::parse_arguments(arguments);
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    shared_->write(json_rpc::result(id, feedback_tool::error_result(*problem)));
    return;
  }
  auto request = std::get<FeedbackRequest>(std::move(parsed));

  json progress_token = nullptr;
  if (const auto meta = params.find("_meta"); meta != params.end() && meta->is_object()) {
    const json token = meta->value("progressToken", json());
    if (token.is_string() || token.is_number_integer()) progress_token = token;
  }
  const std::string key = id.dump();
  if (!shared_->pending
           .try_emplace(key, Shared::PendingCall{progress_token, clock_(), request.timeout})
           .second) {
    shared_->write(json_rpc::error(id, json_rpc::invalid_request,
                                   "Invalid Request: id " + key + " is already in use"));
    return;
  }
  const auto timeout = request.timeout;
  std::weak_ptr<Shared> weak = shared_;
  broker_.request_feedback(std::move(request), [weak, id, key, timeout](FeedbackOutcome outcome) {
    const auto shared = weak.lock();
    if (!shared || shared->pending.erase(key) == 0) return;  // gone or cancelled
    shared->write(json_rpc::result(id, feedback_tool::result_for(outcome, timeout)));
  });
}

}  // namespace brenvar::mcp
