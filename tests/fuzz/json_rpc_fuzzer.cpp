// One line from the agent, as the MCP channel classifies it: never throws,
// and whatever it answers is one line of valid JSON-RPC.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.hpp"
#include "json_rpc.hpp"

namespace rpc = brenvar::mcp::json_rpc;
using nlohmann::json;

namespace {

void check_answer(const json& answer) {
  FUZZ_CHECK(answer.is_object() && answer.value("jsonrpc", "") == "2.0");
  // The contains test comes first because answer is const, and operator[] on a const json needs
  // the key to exist.
  FUZZ_CHECK(answer.contains("error") && answer["error"]["code"].is_number_integer());
  const auto& id = answer["id"];
  // A null id is accepted in an answer, whereas check demands a string or an integer for the id of
  // a request.
  FUZZ_CHECK(id.is_null() || id.is_string() || id.is_number_integer());
  const auto line = rpc::serialize(answer);
  FUZZ_CHECK(line.find('\n') == std::string::npos);
  FUZZ_CHECK(json::accept(line));
}

// Depth is 0 for the line itself and 1 for a member of a batch. As a batch is accepted only at
// depth 0, the recursion goes one level down at most. Kinds other than the three tested here pass
// without a check.
void check(const rpc::Incoming& incoming, int depth) {
  if (const auto* request = std::get_if<rpc::Request>(&incoming)) {
    FUZZ_CHECK(request->id.is_string() || request->id.is_number_integer());
    FUZZ_CHECK(request->params.is_object() || request->params.is_null());
  } else if (const auto* rejected = std::get_if<rpc::Rejected>(&incoming)) {
    check_answer(rejected->answer);
  } else if (const auto* batch = std::get_if<rpc::Batch>(&incoming)) {
    // An empty array must not come out as a Batch; it has to be classified as something else.
    FUZZ_CHECK(depth == 0 && batch->messages.is_array() && !batch->messages.empty());
    for (const auto& message : batch->messages) {
      auto each = rpc::classify_message(message);
      FUZZ_CHECK(!std::holds_alternative<rpc::Blank>(each) && !std::holds_alternative<rpc::Batch>(each));
      check(each, depth + 1);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  check(rpc::classify(line), 0);
  // This runs on the raw line whatever classify made of it, so text that is not JSON at all must
  // still give a usable id or null.
  const auto id = rpc::recover_id(line);
  FUZZ_CHECK(id.is_null() || id.is_string() || id.is_number_integer());
  const auto repaired = rpc::replace_lone_surrogates(line);
  // Repairing twice changes nothing more.
  FUZZ_CHECK(rpc::replace_lone_surrogates(repaired) == repaired);
  return 0;
}
