#include "json_rpc.hpp"

#include "parsing/bounded_json.hpp"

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

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
    ++at;
  return at;
}

// The index of the quote that closes the string opening at `open`, or npos.
std::size_t string_end(std::string_view text, std::size_t open) {
  for (std::size_t at = open + 1; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at;
    }
  }
  return std::string_view::npos;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `at`, or -1 when there is none.
int escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A string or an integer id written at `at`; null for anything else,
// including a number the line may have cut short.
json id_at(std::string_view line, std::size_t at) {
  if (at >= line.size()) return nullptr;
  std::size_t end = at;
  if (line[at] == '"') {
    end = string_end(line, at);
    if (end == std::string_view::npos) return nullptr;
    ++end;
  } else {
    while (end < line.size() && (line[end] == '-' || (line[end] >= '0' && line[end] <= '9'))) ++end;
    const std::size_t next = skip_space(line, end);
    if (end == at || next >= line.size() || (line[next] != ',' && line[next] != '}'))
      return nullptr;
  }
  json id = json::parse(line.substr(at, end - at), nullptr, /*allow_exceptions=*/false);
  return !id.is_discarded() && is_valid_id(id) ? id : json(nullptr);
}

}  // namespace

std::string replace_lone_surrogates(std::string_view line) {
  std::string fixed;
  fixed.reserve(line.size());
  for (std::size_t at = 0; at < line.size();) {
    if (line[at] != '\\') {
      fixed += line[at++];
      continue;
    }
    const int unit = escaped_unit(line, at);
    if (unit < 0) {
      // Any other escape is copied whole, so the "u" of "\\u" is never
      // taken for the start of an escape.
      fixed.append(line.substr(at, 2));
      at += 2;
      continue;
    }
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(line, at + 6))) {
      fixed.append(line.substr(at, 12));
      at += 12;
      continue;
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      fixed += "\\uFFFD";
    } else {
      fixed.append(line.substr(at, 6));
    }
    at += 6;
  }
  return fixed;
}

json recover_id(std::string_view line) {
  std::size_t at = skip_space(line, 0);
  if (at >= line.size() || line[at] != '{') return nullptr;
  int depth = 0;
  for (; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '"') {
      const std::size_t end = string_end(line, at);
      if (end == std::string_view::npos) return nullptr;
      const std::size_t colon = skip_space(line, end + 1);
      if (depth == 1 && line.substr(at, end + 1 - at) == "\"id\"" && colon < line.size() &&
          line[colon] == ':')
        return id_at(line, skip_space(line, colon + 1));
      at = end;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return nullptr;
}

Incoming classify(std::string_view line) {
  if (is_blank(line)) return Blank{};

  std::string readable;
  if (line.find("\\u") != std::string_view::npos) {
    readable = replace_lone_surrogates(line);
    line = readable;
  }
  std::string why;
  auto parsed = brenvar::server::parse_json(line, &why);
  if (!parsed) {
    // Too deep is still JSON, just not a request we take.
    if (why.rfind("not valid JSON", 0) == 0)
      return reject(recover_id(line), parse_error, "Parse error: the line is not valid JSON");
    return reject(recover_id(line), invalid_request, "Invalid Request: " + why);
  }
  json message = std::move(*parsed);
  if (message.is_array()) {
    if (message.empty())
      return reject(nullptr, invalid_request, "Invalid Request: the batch is empty");
    return Batch{std::move(message)};
  }
  return classify_message(message);
}

Incoming classify_message(const json& message) {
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
