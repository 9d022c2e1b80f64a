/*
 * Answers the HTTP requests of the service. handle_request checks the Host, then the Origin, then
 * method, content type and size, and passes what is left to handle_get or handle_post, which pick
 * an endpoint by path and work on the settings, history and hub in ServiceContext. GET /health is
 * answered before the Origin check. A POST body arrives as parsed JSON whose shape is still to be
 * checked by the endpoint or the hub. refuse_websocket_upgrade makes the same Host and Origin
 * checks for an upgrade.
 */
#include "core/api_router.hpp"

#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>

#include "core/local_file.hpp"
#include "core/main_page.hpp"
#include "core/request_guard.hpp"
#include "core/static_files.hpp"
#include "core/translations.hpp"

namespace brenvar::server {
using nlohmann::json;
namespace {

constexpr const char* kLoadingPageOrigin = "brenvar://localhost";

// Writes compact JSON; `replace` puts a substitute character where a text is not valid UTF-8,
// where dump would otherwise throw.
HttpResponse json_answer(int status, const json& body) {
  return {
      status, "application/json", body.dump(-1, ' ', false, json::error_handler_t::replace), {}};
}

// The same text goes out as `error` and `message`; `messageCode` is added only when there is one.
HttpResponse error_answer(int status, const std::string& text, const std::string& code = "") {
  json body = {{"status", "error"}, {"error", text}, {"message", text}};
  if (!code.empty()) body["messageCode"] = code;
  return json_answer(status, body);
}

HttpResponse forbidden(const std::string& why) {
  spdlog::warn("refused a request: {}", why);
  return {403, "text/plain; charset=utf-8", "Forbidden: " + why + "\n", {}};
}

// Binary mode keeps images and fonts byte for byte. A file that cannot be opened gives nothing, an
// empty one an empty text.
std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

HttpResponse serve_main_page(const ServiceContext& context, const HttpRequest& request) {
  // Read anew for each request, so a changed template shows without a restart.
  auto page_template = read_file(context.web_root / "page" / "index.html");
  if (!page_template)
    return {500,
            "text/plain; charset=utf-8",
            "The main page is missing from " + context.web_root.string() +
                "; reinstall or rebuild MCP Brenvar.\n",
            {}};
  // front() needs at least one Host value; handle_request has put the list through is_allowed_host
  // before this runs.
  auto page = render_main_page(*page_template, context.hub.current_id(),
                               request.header_values("Host").front());
  // The policy and the html come from the same rendering and must go out together. The page is
  // rendered with the current session id, so no-store keeps a browser from showing an old copy.
  return {200,
          "text/html; charset=utf-8",
          std::move(page.html),
          {{"Content-Security-Policy", page.content_security_policy},
           {"X-Content-Type-Options", "nosniff"},
           {"Referrer-Policy", "no-referrer"},
           {"Cache-Control", "no-store"}}};
}

HttpResponse serve_static(const ServiceContext& context, const std::string& path) {
  // "/static/" is eight characters, and handle_get has checked for it: "/static/css/a.css" leaves
  // "css/a.css".
  auto file = resolve_static_path(context.web_root / "static", path.substr(8));
  if (!file) return {404, "text/plain; charset=utf-8", "Not found: " + path + "\n", {}};
  auto bytes = read_file(*file);
  if (!bytes) return {404, "text/plain; charset=utf-8", "Not found: " + path + "\n", {}};
  // no-cache lets the browser keep the file but makes it ask again before each use.
  return {200,
          content_type_for(*file),
          std::move(*bytes),
          {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-cache"}}};
}

HttpResponse handle_post(ServiceContext& context, const std::string& path, const json& body) {
  if (path == "/api/save-settings") {
    if (!body.is_object())
      return error_answer(400, "the settings record must be a JSON object",
                          "settings.invalidValue");
    try {
      context.settings.save(body);
    } catch (const std::exception& error) {
      return error_answer(500, error.what(), "settings.saveFailed");
    }
    return json_answer(
        200,
        {{"status", "success"}, {"messageCode", "settings.saved"}, {"params", json::object()}});
  }
  if (path == "/api/log-level") {
    // A body that is no object counts as a missing level; value() would throw on it.
    auto level = body.is_object() ? body.value("logLevel", json()) : json();
    if (!level.is_number_integer() || level.get<int>() < 0 || level.get<int>() > 4)
      return error_answer(400, "logLevel must be a whole number from 0 to 4",
                          "settings.invalidLogLevel");
    // Held in the context, where GET /api/log-level reads it back.
    context.client_log_level = level.get<int>();
    return json_answer(200, {{"status", "success"},
                             {"logLevel", context.client_log_level},
                             {"messageCode", "settings.logLevelUpdated"},
                             {"params", {{"logLevel", context.client_log_level}}}});
  }
  if (path == "/api/save-session-history") {
    if (!body.is_object() || !body.value("sessions", json()).is_array())
      return error_answer(400, "the body needs `sessions`, a list of session records");
    // Without a number here, the time of this request is stored as the last cleanup.
    auto cleanup = body.value("lastCleanup", json());
    try {
      context.history.replace(body["sessions"],
                              cleanup.is_number() ? cleanup.get<std::int64_t>() : now_seconds());
    } catch (const std::exception& error) {
      return error_answer(500, error.what());
    }
    return json_answer(200, {{"status", "success"},
                             {"messageCode", "session.historySaved"},
                             {"params", {{"count", body["sessions"].size()}}}});
  }
  if (path == "/api/add-user-message") {
    // The body goes to the hub unchecked; a returned text is the reason for refusing it, nothing
    // means it was recorded.
    if (auto refused = context.hub.add_user_message(body))
      return error_answer(400, *refused, "error.userMessageFailed");
    return json_answer(200,
                       {{"status", "success"}, {"messageCode", "session.userMessageRecorded"}});
  }
  if (path == "/api/register-tab") {
    // The tab id is only checked and sent back; nothing is stored.
    auto tab = body.is_object() ? body.value("tabId", json()) : json();
    if (!tab.is_string()) return error_answer(400, "tabId must be a text");
    return json_answer(200, {{"status", "success"}, {"tabId", tab}});
  }
  if (path == "/api/frontend-log") {
    if (!body.is_object()) return error_answer(400, "a log entry must be a JSON object");
    // A text is taken as it is, another value as its JSON, a missing key as empty; the cut at 2000
    // bytes limits how much each field adds to the log.
    auto text = [&](const char* key) {
      auto value = body.value(key, json(""));
      auto out = value.is_string() ? value.get<std::string>() : value.dump();
      out = out.substr(0, 2000);
      // A page must not be able to forge lines of our log.
      for (auto& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
      return out;
    };
    spdlog::info("page [{}] {}: {} {}", text("module"), text("level"), text("message"),
                 text("details"));
    return json_answer(200, {{"status", "success"}});
  }
  if (path == "/api/read-local-file") {
    auto file = body.is_object() ? body.value("path", json()) : json();
    if (!file.is_string()) return json_answer(400, {{"error", "path must be a text"}});
    auto answer = read_local_image(file.get<std::string>());
    // read_local_image reports failure through an `error` member, which decides the status here.
    return json_answer(answer.contains("error") ? 400 : 200, answer);
  }
  return error_answer(404, "no such endpoint: POST " + path);
}

HttpResponse handle_get(ServiceContext& context, const HttpRequest& request,
                        const std::string& path) {
  // HEAD requests come through here too and get the same answer as GET.
  if (path == "/" || path == "/index.html") return serve_main_page(context, request);
  if (path.rfind("/static/", 0) == 0) return serve_static(context, path);
  if (path == "/api/translations")
    return json_answer(200, load_translations(context.web_root / "locales"));
  if (path == "/api/load-settings") return json_answer(200, context.settings.record());
  if (path == "/api/log-level") return json_answer(200, {{"logLevel", context.client_log_level}});
  if (path == "/api/all-sessions")
    return json_answer(200, {{"sessions", context.history.sessions()}});
  if (path == "/api/load-session-history") return json_answer(200, context.history.document());
  if (path == "/api/current-session") {
    // Tested before the dereference below, since there may be no session between calls of the
    // agent.
    if (!context.hub.current())
      return error_answer(404, "no session is open; it starts with the agent's next call",
                          "session.noActiveSession");
    return json_answer(200, *context.hub.current());
  }
  return {404, "text/plain; charset=utf-8", "Not found: " + path + "\n", {}};
}

}  // namespace

// Nothing returned means the upgrade may go on; otherwise the result is the answer to send
// instead.
std::optional<HttpResponse> refuse_websocket_upgrade(const ServiceContext& context,
                                                     const HttpRequest& request) {
  if (!is_allowed_host(request.header_values("Host"), context.port))
    return forbidden("the Host header does not name this service");
  if (!is_allowed_origin(request.header_values("Origin"), context.port))
    return forbidden("the page's Origin is not this service");
  if (request.path() != "/ws")
    return HttpResponse{404, "text/plain; charset=utf-8", "Not found\n", {}};
  return std::nullopt;
}

HttpResponse handle_request(ServiceContext& context, const HttpRequest& request) {
  const std::string path = request.path();
  if (!is_allowed_host(request.header_values("Host"), context.port))
    return forbidden("the Host header does not name this service");
  if (request.method == "GET" && path == "/health") {
    auto answer = json_answer(200, {{"status", "ok"}});
    // Only the window's own loading page probes us from another origin.
    auto origin = request.header_values("Origin");
    // The header is added only for exactly one Origin equal to the loading page's; any other
    // caller gets the same answer without it.
    if (origin.size() == 1 && origin.front() == kLoadingPageOrigin)
      answer.headers.emplace_back("Access-Control-Allow-Origin", kLoadingPageOrigin);
    return answer;
  }
  if (!is_allowed_origin(request.header_values("Origin"), context.port))
    return forbidden("the page's Origin is not this service");
  if (request.method == "GET" || request.method == "HEAD")
    return handle_get(context, request, path);
  if (request.method != "POST")
    return error_answer(405, "method " + request.method + " is not used here; use GET or POST");

  auto type = request.header_values("Content-Type");
  // Exactly one Content-Type is needed, and parameters after the semicolon are cut off:
  // "application/json; charset=utf-8" passes. A plain HTML form cannot send this type.
  if (type.size() != 1 ||
      !iequals(type.front().substr(0, type.front().find(';')), "application/json"))
    return error_answer(415, "send the body as JSON with Content-Type: application/json");
  // Checked before parsing, so an oversized body costs no JSON work; the shift by 20 turns bytes
  // into whole megabytes for the message.
  if (request.body.size() > kMaxHttpBody)
    return error_answer(413,
                        "the body is larger than " + std::to_string(kMaxHttpBody >> 20) + " MB");
  // With `false` the parser marks bad input as discarded instead of throwing; an empty body ends
  // up there too.
  auto body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return error_answer(400, "the body is not valid JSON");
  return handle_post(context, path, body);
}

}  // namespace brenvar::server
