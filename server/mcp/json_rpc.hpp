#pragma once

// JSON-RPC 2.0 framing as MCP uses it over stdio: one JSON object per line.
// Classifies an incoming line and builds the answers; touches no I/O.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brenvar::mcp::json_rpc {

enum ErrorCode : int {
  parse_error = -32700,
  invalid_request = -32600,
  method_not_found = -32601,
  invalid_params = -32602,
  internal_error = -32603,
};

// A request the peer expects an answer to.
struct Request {
  nlohmann::json id;  // a string or an integer
  std::string method;
  nlohmann::json params;  // an object, or null when absent
  // The id as the line wrote it, when it held a lone surrogate that `id`
  // shows repaired; else empty. The reply carries this text (serialize_reply_pieces).
  std::string id_text;
};

struct Notification {
  std::string method;
  nlohmann::json params;
};

// An answer from the peer to a request of ours; we send none, so it is dropped.
struct Response {};

// The line could not be taken: `answer` is the error to send back.
struct Rejected {
  nlohmann::json answer;
  std::string id_text;  // as in Request
};

// A blank line: nothing to do.
struct Blank {};

// A JSON array of messages (a batch), not empty; each element is classified
// on its own with classify_message. Whether batches are served at all is the
// protocol version's business.
struct Batch {
  nlohmann::json messages;
};

using Incoming = std::variant<Request, Notification, Response, Rejected, Blank, Batch>;

Incoming classify(std::string_view line);
// One parsed message, such as an element of a batch: never Blank or Batch.
Incoming classify_message(const nlohmann::json& message);

// The line with each lone UTF-16 surrogate escape (one not in a high-low
// pair) written as \uFFFD: JSON parsers refuse lone surrogates, and agents
// that cut a string inside an emoji send them.
std::string replace_lone_surrogates(std::string_view line);

// The "id" of a line that is not valid JSON, when its message object still
// shows a whole string or integer id at the top level; else null. Answering
// with it lets the peer match the error to its request instead of waiting.
nlohmann::json recover_id(std::string_view line);

nlohmann::json result(const nlohmann::json& id, nlohmann::json result);
nlohmann::json error(const nlohmann::json& id, int code, std::string message);

// One line of output, without the newline. Never throws on bad UTF-8 in
// strings handed to us: such bytes are replaced.
std::string serialize(const nlohmann::json& message);
// The reply to a request, whose id is written as `id_text` when that is not
// empty, in pieces written one after another, without the newline: each
// long string that needs no escaping is a piece of its own, moved out of
// `message` rather than copied (an answer's pictures). Taken by value: a
// tool result may hold tens of MB.
using LinePieces = std::vector<std::string>;
LinePieces serialize_reply_pieces(nlohmann::json message, const std::string& id_text);
std::string joined(const LinePieces& pieces);

}  // namespace brenvar::mcp::json_rpc
