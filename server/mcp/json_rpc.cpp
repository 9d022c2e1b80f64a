#include "json_rpc.hpp"

#include <algorithm>

namespace brenvar::mcp::json_rpc {
namespace {

using nlohmann::json;

bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// MCP forbids null ids; JSON-RPC allows fractions but no peer uses them.
bool is_valid_id(const json& id) {
  return id.is_string() || id.is_number_integer() || id.is_number_unsigned();
}

Rejected reject(const json& id, int code, std::string message) {
  return Rejected{error(id, code, std::move(message))};
}

}  // namespace

Incoming classify(std::string_view line) {
  if (is_blank(line)) return Blank{};

  json message = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) {
    return reject(nullptr, parse_error, "Parse error: the line is not valid JSON");
  }
  if (message.is_array()) {
    return reject(nullptr, invalid_request,
                  "Invalid Request: batches are not supported; send one message per line");
  }
  if (!message.is_object()) {
    return reject(nullptr, invalid_request, "Invalid Request: expected a JSON object");
  }

  const bool has_id = message.contains("id");
  const json id = has_id && is_valid_id(message["id"]) ? message["id"] : json(nullptr);
  const auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") {
    return reject(id, invalid_request, "Invalid Request: \"jsonrpc\" must be \"2.0\"");
  }

  const auto method = message.find("method");
  if (method == message.end()) {
    if (message.contains("result") || message.contains("error")) return Response{};
    return reject(id, invalid_request, "Invalid Request: \"method\" is missing");
  }
  if (!method->is_string()) {
    return reject(id, invalid_request, "Invalid Request: \"method\" must be a string");
  }
  if (has_id && !is_valid_id(message["id"])) {
    return reject(nullptr, invalid_request,
                  "Invalid Request: \"id\" must be a string or an integer");
  }

  json params = nullptr;
  if (const auto found = message.find("params"); found != message.end()) {
    if (!found->is_object() && !found->is_array()) {
      return reject(id, invalid_request,
                    "Invalid Request: \"params\" must be an object or an array");
    }
    params = *found;
  }

  if (!has_id) return Notification{method->get<std::string>(), std::move(params)};
  return Request{id, method->get<std::string>(), std::move(params)};
}

json result(const json& id, json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json error(const json& id, int code, std::string message) {
  return {
      {"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

std::string serialize(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace brenvar::mcp::json_rpc
