#pragma once

// The MCP side of the backend as a function of its input: each line from the
// agent goes in through handle_line, and every answer leaves through `send`,
// at once or later when the user answers. No I/O here, so tests drive it
// line by line with a fake broker.

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "feedback_broker.hpp"
#include "json_rpc.hpp"

namespace brenvar::mcp {

inline constexpr const char* latest_protocol_version = "2025-06-18";

// The version to answer an `initialize` with: the client's when we speak it,
// else our latest, and the client decides whether to go on.
std::string negotiate_protocol_version(std::string_view requested);

// Whether a protocol version has JSON-RPC batches.
bool serves_batches(std::string_view protocol_version);

struct ServerIdentity {
  std::string name = "mcp-brenvar";
  std::string version;
};

class McpServer {
 public:
  // `send` gets one serialized message without its line break, in pieces
  // written one after another.
  using Send = std::function<void(json_rpc::LinePieces)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  McpServer(FeedbackBroker& broker, ServerIdentity identity, Send send,
            Clock clock = std::chrono::steady_clock::now);
  ~McpServer();
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  void handle_line(std::string_view line);

  // Tool calls started and not yet answered (or cancelled by the client).
  std::size_t pending_calls() const;

  // Sends a progress notification for every waiting call whose client asked
  // for progress, so clients that time out quiet requests keep waiting for
  // the user. Called every few seconds by the transport's owner.
  void report_progress();

 private:
  struct Shared;
  struct BatchAnswer;
  // Where one request's answer goes: straight out, or into its batch's answer.
  // A null answer means there is none (a cancelled call).
  using Reply = std::function<void(nlohmann::json)>;

  // `id_text`: the request's id as it came, when it differs from its JSON.
  Reply direct_reply(std::string id_text = {}) const;
  void dispatch(const nlohmann::json& message, const Reply& reply);
  void serve_batch(const nlohmann::json& messages);
  void on_request(const nlohmann::json& id, const std::string& method, const nlohmann::json& params,
                  const Reply& reply);
  void on_notification(const std::string& method, const nlohmann::json& params);
  nlohmann::json initialize(const nlohmann::json& id, const nlohmann::json& params);
  void call_tool(const nlohmann::json& id, const nlohmann::json& params, const Reply& reply);

  FeedbackBroker& broker_;
  ServerIdentity identity_;
  Clock clock_;
  std::string protocol_version_;  // as answered to `initialize`; empty before
  // Shared with the broker's callbacks, which may outlive this object.
  std::shared_ptr<Shared> shared_;
};

}  // namespace brenvar::mcp
