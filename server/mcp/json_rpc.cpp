#include "json_rpc.hpp"

#include "parsing/bounded_json.hpp"

#include <algorithm>
#include <type_traits>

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
  return Rejected{error(id, code, std::move(message)), {}};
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
  return brenvar::server::replace_lone_surrogates(line);
}

namespace {

// Where the value of the message object's own "id" starts, or npos.
std::size_t top_level_id_at(std::string_view line) {
  std::size_t at = skip_space(line, 0);
  if (at >= line.size() || line[at] != '{') return std::string_view::npos;
  int depth = 0;
  for (; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '"') {
      const std::size_t end = string_end(line, at);
      if (end == std::string_view::npos) return std::string_view::npos;
      const std::size_t colon = skip_space(line, end + 1);
      if (depth == 1 && line.substr(at, end + 1 - at) == "\"id\"" && colon < line.size() &&
          line[colon] == ':')
        return skip_space(line, colon + 1);
      at = end;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return std::string_view::npos;
}

// The string id exactly as the line wrote it, when it holds a lone surrogate
// that the repair of the line would change; else empty.
std::string unrepaired_id_text(std::string_view line) {
  const std::size_t at = top_level_id_at(line);
  if (at >= line.size() || line[at] != '"') return {};
  const std::size_t end = string_end(line, at);
  if (end == std::string_view::npos) return {};
  const std::string_view text = line.substr(at, end + 1 - at);
  return replace_lone_surrogates(text) != text ? std::string(text) : std::string();
}

}  // namespace

json recover_id(std::string_view line) {
  const std::size_t at = top_level_id_at(line);
  return at == std::string_view::npos ? json(nullptr) : id_at(line, at);
}

namespace {
Incoming classify_readable(std::string_view line);
}  // namespace

Incoming classify(std::string_view line) {
  if (is_blank(line)) return Blank{};

  std::string readable;
  std::string id_text;
  if (line.find("\\u") != std::string_view::npos) {
    readable = replace_lone_surrogates(line);
    // Values are repaired; the id is the peer's key to its reply, so the
    // reply gives it back as it came.
    if (readable != line) id_text = unrepaired_id_text(line);
    line = readable;
  }
  Incoming incoming = classify_readable(line);
  if (auto* request = std::get_if<Request>(&incoming)) request->id_text = std::move(id_text);
  if (auto* rejected = std::get_if<Rejected>(&incoming)) rejected->id_text = std::move(id_text);
  return incoming;
}

namespace {

Incoming classify_readable(std::string_view line) {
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

}  // namespace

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
  return Request{id, method->get<std::string>(), std::move(params), {}};
}

json result(const json& id, json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json error(const json& id, int code, std::string message) {
  return {
      {"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

namespace {

// A string of printable ASCII without quote or backslash: written as it is.
// An image's Base64 is tens of MB of it, which the library's writer would
// look at a byte at a time.
bool needs_no_escape(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
}

constexpr std::size_t kPlainStringBytes = 4096;

std::size_t long_string_bytes(const json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return text.size() >= kPlainStringBytes ? text.size() : 0;
  }
  std::size_t sum = 0;
  if (value.is_structured())
    for (const auto& element : value) sum += long_string_bytes(element);
  return sum;
}

// Where the writer puts the line: one string, or pieces whose long plain
// strings are moved in whole.
struct OneString {
  std::string& out;
  void text(std::string_view part) { out += part; }
  void plain(const std::string& value) {
    out.push_back('"');
    out += value;
    out.push_back('"');
  }
};

struct Pieces {
  LinePieces& pieces;
  void text(std::string_view part) { pieces.back() += part; }
  void plain(std::string& value) {
    pieces.back().push_back('"');
    pieces.push_back(std::move(value));
    pieces.emplace_back("\"");
  }
};

std::string dumped(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The library's compact form, byte for byte, with long plain strings
// handed to the sink whole.
template <class Json, class Sink>
void write_value(Json& value, Sink& sink) {
  switch (value.type()) {
    case json::value_t::object: {
      sink.text("{");
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) sink.text(",");
        first = false;
        sink.text(dumped(json(it.key())));
        sink.text(":");
        write_value(it.value(), sink);
      }
      sink.text("}");
      return;
    }
    case json::value_t::array: {
      sink.text("[");
      bool first = true;
      for (auto& element : value) {
        if (!first) sink.text(",");
        first = false;
        write_value(element, sink);
      }
      sink.text("]");
      return;
    }
    case json::value_t::string: {
      auto& text = value.template get_ref<typename std::conditional_t<
          std::is_const_v<Json>, const std::string&, std::string&>>();
      if (text.size() >= kPlainStringBytes && needs_no_escape(text)) {
        sink.plain(text);
        return;
      }
      [[fallthrough]];
    }
    default:
      sink.text(dumped(value));
  }
}

}  // namespace

std::string serialize(const json& message) {
  const std::size_t long_bytes = long_string_bytes(message);
  if (long_bytes == 0) return dumped(message);
  std::string out;
  // Room for the rest and the line break the transport adds: one allocation.
  out.reserve(long_bytes + 64 * 1024);
  OneString sink{out};
  write_value(message, sink);
  return out;
}

LinePieces serialize_reply_pieces(json message, const std::string& id_text) {
  // A string id written as `id_text` goes in front, as the request wrote it.
  const bool id_in_front =
      !id_text.empty() && message.is_object() && message.value("id", json()).is_string();
  if (id_in_front) message.erase("id");
  LinePieces pieces(1);
  if (long_string_bytes(message) == 0) {
    pieces.front() = dumped(message);
  } else {
    Pieces sink{pieces};
    write_value(message, sink);
  }
  // "{...}", never empty: it has "jsonrpc"
  if (id_in_front) pieces.front().replace(0, 1, "{\"id\":" + id_text + ",");
  return pieces;
}

std::string joined(const LinePieces& pieces) {
  std::size_t size = 0;
  for (const auto& piece : pieces) size += piece.size();
  std::string line;
  line.reserve(size);
  for (const auto& piece : pieces) line += piece;
  return line;
}

}  // namespace brenvar::mcp::json_rpc
