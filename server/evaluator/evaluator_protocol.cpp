/*
 * Builds the one-line JSON request for the evaluating agent and turns what it wrote back into an
 * `agent_reply` message. evaluator_reply checks the exit code, then for empty output, then for a
 * JSON object, then its fields, and the first check that fails returns through evaluator_failure.
 * Both outcomes carry the same verdict fields, while `messageCode` and `params` come only with a
 * failure. Nothing is kept between calls.
 */
#include "evaluator/evaluator_protocol.hpp"

#include "parsing/bounded_json.hpp"

namespace brenvar::server {
using nlohmann::json;

namespace {

// The keys named here are the ones evaluator_reply looks up, so renaming one means changing both
// places.
constexpr const char* kTask =
    "Judge the work an AI coding agent reports in `summary`, done in `project_directory` (your "
    "working directory). Write exactly one JSON object to standard output and nothing else: "
    "{\"is_valid\": true when the work is complete and correct, else false, \"evaluation\": your "
    "judgement in a few sentences, \"content\": the reply to send the agent (what to do next or "
    "to fix), \"needs_user_decision\": true when the user must decide something first}.";

}  // namespace

json evaluator_failure(std::string error, std::string code, json params) {
  return {{"type", "agent_reply"},
          {"success", false},
          {"error", std::move(error)},
          {"messageCode", std::move(code)},
          {"params", std::move(params)},
          {"content", ""},
          {"evaluation", ""},
          {"is_valid", false},
          {"needs_user_decision", false}};
}

namespace {

// The start of the output, for an error that shows what came instead.
std::string excerpt(std::string_view output) {
  constexpr std::size_t kShown = 120;
  std::string text(output.substr(0, kShown));
  // Line breaks become spaces so that the excerpt stays on one line inside the error text.
  for (auto& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return output.size() > kShown ? text + "…" : text;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Blank text ends here, because substr throws when it starts at npos. Otherwise "  {}\n" has
  // first 2 and last 3, which gives length 2.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string evaluator_input(const std::string& project_directory, const std::string& summary) {
  json input = {{"project_directory", project_directory}, {"summary", summary}, {"task", kTask}};
  // Invalid UTF-8 in the path or summary is replaced, where the default handler would throw. The
  // compact form escapes line breaks inside strings, so the added one is the only one and ends the
  // request.
  return input.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

json evaluator_reply(std::string_view output, int exit_code) {
  // A non-zero exit fails the run even when the output holds a complete verdict.
  if (exit_code != 0)
    return evaluator_failure("the evaluator exited with code " + std::to_string(exit_code) +
                                 (output.empty() ? std::string()
                                                 : " after writing: " + excerpt(output)) +
                                 "; its error output is in the server's log",
                             "agent.exitedWithCode", {{"code", exit_code}});
  const auto text = trimmed(output);
  if (text.empty())
    return evaluator_failure(
        "the evaluator wrote nothing; it must write one JSON object with is_valid, "
        "evaluation, content and needs_user_decision",
        "agent.wroteNothing");
  auto parsed = parse_json(text);
  // Agent programs like to wrap their answer in prose or a code fence.
  if (!parsed || !parsed->is_object()) {
    // Takes the span from the first brace to the last: in `ok {"a":1}.` open is 3 and close is 9,
    // so 7 characters are parsed. An object inside a one-element array is found this way too. Two
    // separate objects fall into one span, which does not parse.
    const auto open = text.find('{');
    const auto close = text.rfind('}');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
      parsed = parse_json(text.substr(open, close - open + 1));
  }
  if (!parsed || !parsed->is_object())
    return evaluator_failure("the evaluator's output is not a JSON object: " + excerpt(text),
                             "agent.notJsonObject", {{"output", excerpt(text)}});
  const json& answer = *parsed;
  struct Field {
    const char* name;
    bool boolean;
    bool required;
  };
  for (const Field field : {Field{"is_valid", true, true}, Field{"evaluation", false, true},
                            Field{"content", false, true}, Field{"needs_user_decision", true, false}}) {
    auto value = answer.find(field.name);
    // A missing field fails only if it is required, but a present one must have the right type. So
    // `needs_user_decision` may be left out, yet null or "yes" is refused.
    if (value == answer.end() ? field.required
                              : !(field.boolean ? value->is_boolean() : value->is_string()))
      return evaluator_failure(std::string("the evaluator's answer needs `") + field.name +
                                   "` as " + (field.boolean ? "true or false" : "a text"),
                               field.boolean ? "agent.fieldNotBoolean" : "agent.fieldNotText",
                               {{"field", field.name}});
  }
  // operator[] on a const json needs the key to exist, which the loop above has ensured for these
  // three. Other keys in the answer are dropped.
  return {{"type", "agent_reply"},
          {"success", true},
          {"is_valid", answer["is_valid"]},
          {"evaluation", answer["evaluation"]},
          {"content", answer["content"]},
          {"needs_user_decision", answer.value("needs_user_decision", false)},
          {"error", ""}};
}

}  // namespace brenvar::server
