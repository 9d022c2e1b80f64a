/*
 * Takes input line by line and answers the requests in it. handle_line classifies a line and
 * passes each request to on_request with a Reply, a callback that either writes the answer
 * straight out or adds it to its batch's array, so the method code need not know which. An
 * accepted tools/call waits in Shared's pending map, from which either the broker's outcome or a
 * cancel notification removes it; other requests are answered at once. Whoever removes the entry
 * also uses its Reply, so a call is answered at most once. The version set by initialize decides
 * whether batches are served.
 */
#include "mcp_server.hpp"

#include <array>
#include <map>
#include <type_traits>
#include <vector>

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

// Only 2025-03-26 has batches: 2024-11-05 defines a message as one object,
// and 2025-06-18 took batches out again.
bool serves_batches(std::string_view protocol_version) { return protocol_version == "2025-03-26"; }

// Owned by the server; replies and broker callbacks keep weak pointers. Replies are stored in
// pending, so a strong pointer in them would make a cycle.
struct McpServer::Shared {
  struct PendingCall {
    json progress_token;  // null when the client asked for no progress
    std::chrono::steady_clock::time_point started;
    std::chrono::seconds timeout;
    Reply reply;
    FeedbackTicket ticket = 0;
    long long last_progress = 0;
  };

  Send send;
  std::map<std::string, PendingCall> pending;  // by id as JSON text

  void write(json message, const std::string& id_text = {}) {
    send(json_rpc::serialize_reply_pieces(std::move(message), id_text));
  }
};

// The answers of one batch, written as one array once every request in it
// has its answer (a call waits for the user).
struct McpServer::BatchAnswer {
  std::weak_ptr<Shared> shared;
  std::size_t awaited = 0;
  json answers = json::array();

  // Must be called exactly once for each counted element, with null for a cancelled call, or the
  // batch would never close. With two calls awaited, one cancelled and one answered, the array
  // goes out with one answer; if both are cancelled, nothing is written.
  void add(json answer) {
    if (!answer.is_null()) answers.push_back(std::move(answer));
    if (--awaited > 0) return;
    const auto live = shared.lock();
    if (live && !answers.empty()) live->write(answers);
  }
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
    // Whole seconds, rounded down: ticks at 15.2 s and 15.9 s both give 15, so the second is
    // skipped, as is a call younger than one second, since last_progress starts at 0.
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

McpServer::Reply McpServer::direct_reply(std::string id_text) const {
  return [weak = std::weak_ptr<Shared>(shared_), id_text = std::move(id_text)](json answer) {
    const auto live = weak.lock();
    if (live && !answer.is_null()) live->write(std::move(answer), id_text);
  };
}

void McpServer::handle_line(std::string_view line) {
  auto incoming = json_rpc::classify(line);
  if (const auto* batch = std::get_if<json_rpc::Batch>(&incoming)) {
    serve_batch(batch->messages);
    return;
  }
  // Response and Blank match no branch and so are dropped; a Batch has returned above.
  std::visit(
      [&](auto&& message) {
        using T = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<T, json_rpc::Request>) {
          on_request(message.id, message.method, message.params, direct_reply(message.id_text));
        } else if constexpr (std::is_same_v<T, json_rpc::Notification>) {
          on_notification(message.method, message.params);
        } else if constexpr (std::is_same_v<T, json_rpc::Rejected>) {
          shared_->write(message.answer, message.id_text);
        }
      },
      incoming);
}

void McpServer::serve_batch(const json& messages) {
  if (!serves_batches(protocol_version_)) {
    const std::string version = protocol_version_.empty() ? "none yet" : protocol_version_;
    shared_->write(json_rpc::error(nullptr, json_rpc::invalid_request,
                                   "Invalid Request: batches are only served under protocol "
                                   "2025-03-26 (this session's: " +
                                       version + "); send one message per line"));
    return;
  }
  std::vector<json_rpc::Incoming> elements;
  auto answer = std::make_shared<BatchAnswer>();
  answer->shared = shared_;
  // The first pass only classifies and counts. A batch of notifications alone leaves the count at
  // 0, so add is never called and nothing is written.
  for (const json& message : messages) {
    elements.push_back(json_rpc::classify_message(message));
    const auto& element = elements.back();
    if (std::holds_alternative<json_rpc::Request>(element) ||
        std::holds_alternative<json_rpc::Rejected>(element))
      ++answer->awaited;
  }
  // Counted first, so that answers given at once do not close the batch early.
  const Reply reply = [answer](json message) { answer->add(std::move(message)); };
  for (auto& element : elements) {
    if (auto* request = std::get_if<json_rpc::Request>(&element)) {
      if (request->method == "initialize") {
        reply(json_rpc::error(request->id, json_rpc::invalid_request,
                              "Invalid Request: initialize must not be part of a batch"));
      } else {
        on_request(request->id, request->method, request->params, reply);
      }
    } else if (auto* notification = std::get_if<json_rpc::Notification>(&element)) {
      on_notification(notification->method, notification->params);
    } else if (auto* rejected = std::get_if<json_rpc::Rejected>(&element)) {
      reply(std::move(rejected->answer));
    }
  }
}

void McpServer::on_request(const json& id, const std::string& method, const json& params,
                           const Reply& reply) {
  // Checked before the method is looked at, so even a ping with array params gets invalid_params;
  // null stands for absent params and passes.
  if (!params.is_null() && !params.is_object()) {
    reply(json_rpc::error(id, json_rpc::invalid_params,
                          "Invalid params: \"params\" must be an object"));
    return;
  }
  if (method == "initialize") {
    reply(initialize(id, params));
  } else if (method == "ping") {
    reply(json_rpc::result(id, json::object()));
  } else if (method == "tools/list") {
    reply(json_rpc::result(id, {{"tools", json::array({feedback_tool::definition()})}}));
  } else if (method == "tools/call") {
    call_tool(id, params, reply);
  } else {
    reply(json_rpc::error(id, json_rpc::method_not_found, "Method not found: " + method));
  }
}

void McpServer::on_notification(const std::string& method, const json& params) {
  // The client no longer waits for the call: it gets no answer, and its
  // session ends, so the user is not left answering nobody.
  if (method == "notifications/cancelled" && params.is_object()) {
    const auto id = params.find("requestId");
    if (id == params.end()) return;
    // Works only because call_tool builds its keys with the same dump; an id that is unknown or
    // already answered finds nothing and is ignored.
    const auto call = shared_->pending.find(id->dump());
    if (call == shared_->pending.end()) return;
    // Ticket and reply are taken out and the entry erased before the broker is told, so that an
    // outcome reported during cancel_feedback finds no entry and sends nothing. The null reply
    // writes nothing for a single request but still counts down a batch.
    const auto ticket = call->second.ticket;
    const auto reply = std::move(call->second.reply);
    shared_->pending.erase(call);
    reply(nullptr);
    broker_.cancel_feedback(ticket);
  }
  // notifications/initialized and anything unknown need no answer.
}

json McpServer::initialize(const json& id, const json& params) {
  const json requested = params.is_object() ? params.value("protocolVersion", json()) : json();
  if (!requested.is_string()) {
    return json_rpc::error(id, json_rpc::invalid_params,
                           "Invalid params: \"protocolVersion\" must be a string");
  }
  // Kept for serve_batch, which checks it for each batch. A client naming an unknown version gets
  // the latest, under which batches are refused.
  protocol_version_ = negotiate_protocol_version(requested.get<std::string>());
  return json_rpc::result(
      id, {{"protocolVersion", protocol_version_},
           {"capabilities", {{"tools", {{"listChanged", false}}}}},
           {"serverInfo", {{"name", identity_.name}, {"version", identity_.version}}},
           {"instructions",
            "Call interactive_feedback with a Markdown summary of your work whenever you "
            "finish a step; it returns the user's answer."}});
}

void McpServer::call_tool(const json& id, const json& params, const Reply& reply) {
  // value throws on anything but an object, so null params become a null name and end in the error
  // below. Past that check params is known to be an object, which the later value and find calls
  // rely on.
  const json name = params.is_object() ? params.value("name", json()) : json();
  if (!name.is_string()) {
    reply(
        json_rpc::error(id, json_rpc::invalid_params, "Invalid params: \"name\" must name a tool"));
    return;
  }
  if (name != feedback_tool::name) {
    reply(json_rpc::error(id, json_rpc::invalid_params,
                          "Unknown tool: " + name.get<std::string>() + " (this server offers " +
                              feedback_tool::name + ")"));
    return;
  }
  const json arguments = params.value("arguments", json::object());
  auto parsed = feedback_tool::parse_arguments(arguments);
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    reply(json_rpc::result(id, feedback_tool::error_result(*problem)));
    return;
  }
  auto request = std::get<FeedbackRequest>(std::move(parsed));

  json progress_token = nullptr;
  if (const auto meta = params.find("_meta"); meta != params.end() && meta->is_object()) {
    const json token = meta->value("progressToken", json());
    // A token of another type, such as 1.5 or true, leaves progress_token null, and
    // report_progress passes the call over.
    if (token.is_string() || token.is_number_integer()) progress_token = token;
  }
  // The JSON text keeps types apart: the number 1 gives a key without quotes, the string "1" a key
  // with them, so both can wait at once.
  const std::string key = id.dump();
  // Entered before the broker is asked, so that an outcome delivered inside request_feedback
  // already finds its entry. When the id is taken, try_emplace leaves the first call untouched and
  // only the newcomer gets the error.
  if (!shared_->pending
           .try_emplace(key, Shared::PendingCall{progress_token, clock_(), request.timeout, reply})
           .second) {
    reply(json_rpc::error(id, json_rpc::invalid_request,
                          "Invalid Request: id " + key + " is already in use"));
    return;
  }
  const auto timeout = request.timeout;
  std::weak_ptr<Shared> weak = shared_;
  const auto ticket = broker_.request_feedback(
      std::move(request), [weak, id, key, timeout](FeedbackOutcome outcome) {
        const auto shared = weak.lock();
        if (!shared) return;
        const auto call = shared->pending.find(key);
        if (call == shared->pending.end()) return;  // cancelled
        const auto answer = std::move(call->second.reply);
        shared->pending.erase(call);
        answer(json_rpc::result(id, feedback_tool::result_for(std::move(outcome), timeout)));
      });
  // Looked up again because the callback may have run inside request_feedback and erased the
  // entry, in which case no ticket is needed.
  if (const auto call = shared_->pending.find(key); call != shared_->pending.end())
    call->second.ticket = ticket;
}

}  // namespace brenvar::mcp
