/*
 * Turns a parsed request into an answer, or into a function that still has to be run.
 * route_request checks the Host, answers /health, checks the Origin and then passes reads to
 * handle_get and parsed JSON bodies to handle_post. Both work on the shared ServiceContext: its
 * settings, history, session hub and client log level. Only reading a local file comes back as a
 * SlowAnswer, which handle_request runs in place and answer_off_loop gives to the pool; settings
 * and history are used directly on the calling thread.
 */
#include "web/api_router.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>

#include "parsing/bounded_json.hpp"
#include "web/local_file.hpp"
#include "web/main_page.hpp"
#include "web/request_guard.hpp"
#include "web/static_files.hpp"
#include "web/translations.hpp"

namespace brenvar::server {
using nlohmann::json;
namespace {

constexpr const char* kLoadingPageOrigin = "brenvar://localhost";

// The `replace` handler swaps invalid UTF-8 for the replacement character. With the default
// handler dump() would throw, and one bad byte in a stored text would cost the whole answer.
HttpResponse json_answer(int status, const json& body) {
  return {
      status, "application/json", body.dump(-1, ' ', false, json::error_handler_t::replace), {}};
}

// The text goes out under both "error" and "message", so a reader of either key finds it;
// "messageCode" is left out when there is no code.
HttpResponse error_answer(int status, const std::string& text, const std::string& code = "") {
  json body = {{"status", "error"}, {"error", text}, {"message", text}};
  if (!code.empty()) body["messageCode"] = code;
  return json_answer(status, body);
}

// The database could not be read or written: the page is told, with a code
// it shows in the user's language, and nothing counts as saved.
HttpResponse storage_failure(const std::exception& error, const std::string& code) {
  spdlog::error("{}", error.what());
  return error_answer(500, error.what(), code);
}

// Looks for a whole parameter name, with or without a value: "a=1&lang=en" and "lang" both name
// `lang`, while "language=en" does not. Names are compared as sent, without percent-decoding.
bool names_parameter(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    // find() gives npos for the last pair; min() turns that into the query's length, so the `end +
    // 1` below cannot overflow.
    const auto end = std::min(query.find('&'), query.size());
    const auto pair = query.substr(0, end);
    if (pair.substr(0, std::min(pair.find('='), pair.size())) == name) return true;
    query.remove_prefix(std::min(end + 1, query.size()));
  }
  return false;
}

// Every session the page can list, the one in progress first: its stored
// record once it has one (it ended, or a page saved a snapshot of it),
// otherwise the live record without the answer, which belongs to the agent.
json with_live_session(const SessionHub& hub, json sessions) {
  const auto* live = hub.current();
  if (!live) return sessions;
  const json id = hub.current_id();
  json first = *live;
  // `first` is a copy, so the hub's own record keeps its feedback.
  first.erase("feedback");
  for (auto it = sessions.begin(); it != sessions.end(); ++it)
    if (it->is_object() && it->value("session_id", json()) == id) {
      // The record must be moved out before erase() destroys its slot. The loop has to stop here,
      // since erase() invalidates `it`.
      first = std::move(*it);
      sessions.erase(it);
      break;
    }
  sessions.insert(sessions.begin(), std::move(first));
  return sessions;
}

HttpResponse forbidden(const std::string& why) {
  spdlog::warn("refused a request: {}", why);
  return {403, "text/plain; charset=utf-8", "Forbidden: " + why + "\n", {}};
}

// Gives nullopt only when the file cannot be opened; an empty file gives an empty text. The stream
// is binary, so the bytes arrive unchanged.
std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

HttpResponse serve_main_page(const ServiceContext& context, const HttpRequest& request) {
  auto page_template = read_file(context.web_root / "page" / "index.html");
  if (!page_template)
    return {500,
            "text/plain; charset=utf-8",
            "The main page is missing from " + context.web_root.string() +
                "; reinstall or rebuild MCP Brenvar.\n",
            {}};
  const nlohmann::json* current = context.hub.current();
  // Without a session the page gets the JSON literal null, so the placeholder is still replaced by
  // a valid value.
  const std::string record =
      current ? current->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "null";
  // The first Host value is read without a test, so a request that has none must not get this far.
  // It ends up in the page's security policy as the WebSocket address.
  auto page = render_main_page(*page_template, context.hub.current_id(),
                               request.header_values("Host").front(), record);
  // Reported only after rendering; a missing template returns earlier and does not count as a
  // served page.
  context.hub.page_served();
  return {200,
          "text/html; charset=utf-8",
          std::move(page.html),
          {{"Content-Security-Policy", page.content_security_policy},
           {"X-Content-Type-Options", "nosniff"},
           {"Referrer-Policy", "no-referrer"},
           {"Cache-Control", "no-store"}}};
}

HttpResponse serve_static(const ServiceContext& context, const HttpRequest& request,
                          const std::string& path) {
  // Drops the 8 characters of "/static/", which the caller has already matched:
  // "/static/js/app.js" is looked up as "js/app.js" under the static folder.
  auto file = resolve_static_path(context.web_root / "static", path.substr(8));
  if (!file) return {404, "text/plain; charset=utf-8", "Not found: " + path + "\n", {}};
  auto bytes = read_file(*file);
  if (!bytes) return {404, "text/plain; charset=utf-8", "Not found: " + path + "\n", {}};
  return static_file_answer(*file, std::move(*bytes), request.header_values("If-None-Match"));
}

RoutedRequest handle_post(ServiceContext& context, const std::string& path,
                          const std::string& query, const json& body) {
  if (path == "/api/save-settings") {
    if (!body.is_object())
      return error_answer(400, "the settings record must be a JSON object",
                          "settings.invalidValue");
    try {
      // The record is handed over as it came; the only check made here is that it is an object.
      context.settings.save(body);
    } catch (const std::exception& error) {
      return storage_failure(error, "settings.saveFailed");
    }
    return json_answer(
        200,
        {{"status", "success"}, {"messageCode", "settings.saved"}, {"params", json::object()}});
  }
  if (path == "/api/log-level") {
    // value() throws on anything but an object, hence the test before it. A missing level becomes
    // null, which the integer test below refuses with a 400.
    auto level = body.is_object() ? body.value("logLevel", json()) : json();
    if (!level.is_number_integer() || level.get<int>() < 0 || level.get<int>() > 4)
      return error_answer(400, "logLevel must be a whole number from 0 to 4",
                          "settings.invalidLogLevel");
    context.client_log_level = level.get<int>();
    return json_answer(200, {{"status", "success"},
                             {"logLevel", context.client_log_level},
                             {"messageCode", "settings.logLevelUpdated"},
                             {"params", {{"logLevel", context.client_log_level}}}});
  }
  if (path == "/api/save-session-history") {
    if (!body.is_object() || !body.value("sessions", json()).is_array())
      return error_answer(400, "the body needs `sessions`, a list of session records");
    const auto cleanup = body.value("lastCleanup", json());
    // A missing or non-integer time falls back to the present moment instead of failing the save.
    const auto last_cleanup =
        cleanup.is_number_integer() ? cleanup.get<std::int64_t>() : now_seconds();
    // Refers into `body` without copying the list, which may be long; `body` outlives every use of
    // it here.
    const auto& sessions = body["sessions"];
    // A page saves the whole list it holds after each change, but that list
    // may predate sessions this or another server archived since it loaded,
    // so a save merges by session_id and never removes a session. The one
    // save that removes is the user's clear, which the page sends as an empty
    // list without the `lang` parameter that every other save carries. (An
    // empty list with `lang` is a list that happens to be empty, for instance
    // after retention dropped its last entry; the store applies retention
    // itself.)
    const bool clearing = sessions.empty() && !names_parameter(query, "lang");
    // Stays 0 for a clear, so the count below is then 0 as well.
    std::size_t skipped = 0;
    try {
      if (clearing)
        context.history.clear(last_cleanup);
      else
        skipped = context.history.merge_from_page(sessions, last_cleanup);
    } catch (const std::exception& error) {
      return storage_failure(error, "session.historySaveFailed");
    }
    if (skipped) spdlog::warn("a page saved {} history entries without a session id", skipped);
    // The count covers only entries that had a session id: a list of 5 with 2 skipped reports 3.
    return json_answer(200, {{"status", "success"},
                             {"messageCode", "session.historySaved"},
                             {"params", {{"count", sessions.size() - skipped}}}});
  }
  if (path == "/api/add-user-message") {
    // The hub returns a text only when it refuses the message; an empty optional means it was
    // taken.
    if (auto refused = context.hub.add_user_message(body))
      return error_answer(400, *refused, "error.userMessageFailed");
    return json_answer(200,
                       {{"status", "success"}, {"messageCode", "session.userMessageRecorded"}});
  }
  if (path == "/api/register-tab") {
    auto tab = body.is_object() ? body.value("tabId", json()) : json();
    if (!tab.is_string()) return error_answer(400, "tabId must be a text");
    // The id is only echoed; nothing about the tab is kept here.
    return json_answer(200, {{"status", "success"}, {"tabId", tab}});
  }
  if (path == "/api/frontend-log") {
    if (!body.is_object()) return error_answer(400, "a log entry must be a JSON object");
    // A missing field is logged as an empty text, and a value that is not a string as its JSON.
    // The cut to 2000 bytes comes before the control characters are blanked, so the loop is
    // bounded too.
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
    // A slow disk or a large file must not hold up every other page.
    return SlowAnswer([path = file.get<std::string>()] {
      auto answer = read_local_image(path);
      // read_local_image reports failure in its record and not by throwing, so the status is
      // chosen by the presence of "error".
      return json_answer(answer.contains("error") ? 400 : 200, answer);
    });
  }
  return error_answer(404, "no such endpoint: POST " + path);
}

HttpResponse handle_get(ServiceContext& context, const HttpRequest& request,
                        const std::string& path) {
  if (path == "/" || path == "/index.html") return serve_main_page(context, request);
  if (path.rfind("/static/", 0) == 0) return serve_static(context, request, path);
  if (path == "/api/translations")
    return json_answer(200, load_translations(context.web_root / "locales"));
  if (path == "/api/load-settings") {
    try {
      return json_answer(200, context.settings.record());
    } catch (const std::exception& error) {
      return storage_failure(error, "settings.loadFailed");
    }
  }
  if (path == "/api/log-level") return json_answer(200, {{"logLevel", context.client_log_level}});
  if (path == "/api/all-sessions" || path == "/api/load-session-history") {
    try {
      // The first path gives the stored document as it is, without the live session; the second
      // gives a bare list with that session put in front. Both share one failure code.
      if (path == "/api/load-session-history") return json_answer(200, context.history.document());
      return json_answer(
          200, {{"sessions", with_live_session(context.hub, context.history.sessions())}});
    } catch (const std::exception& error) {
      return storage_failure(error, "error.getSessionsFailed");
    }
  }
  if (path == "/api/current-session") {
    if (!context.hub.current())
      return error_answer(404, "no session is open; it starts with the agent's next call",
                          "session.noActiveSession");
    return json_answer(200, *context.hub.current());
  }
  return {404, "text/plain; charset=utf-8", "Not found: " + path + "\n", {}};
}

}  // namespace

// Makes the same Host and Origin checks as route_request, since an upgrade does not pass through
// there. The Origin test matters because browsers let a page open a WebSocket to another origin
// without asking first.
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

RoutedRequest route_request(ServiceContext& context, const HttpRequest& request) {
  const std::string path = request.path();
  if (!is_allowed_host(request.header_values("Host"), context.port))
    return forbidden("the Host header does not name this service");
  // Answered before the Origin check, which the loading page's foreign origin need not pass. The
  // Host check above still applies.
  if (request.method == "GET" && path == "/health") {
    auto answer = json_answer(200, {{"status", "ok"}});
    // Only the window's own loading page probes us from another origin.
    auto origin = request.header_values("Origin");
    // Exactly one Origin header with exactly this value is needed; another origin gets the same
    // answer without the header, and its browser then keeps the answer from the page's script.
    if (origin.size() == 1 && origin.front() == kLoadingPageOrigin)
      answer.headers.emplace_back("Access-Control-Allow-Origin", kLoadingPageOrigin);
    return answer;
  }
  if (!is_allowed_origin(request.header_values("Origin"), context.port))
    return forbidden("the page's Origin is not this service");
  // HEAD gets the full GET answer, body included; leaving the body off the wire is up to the
  // caller.
  if (request.method == "GET" || request.method == "HEAD")
    return handle_get(context, request, path);
  if (request.method != "POST")
    return error_answer(405, "method " + request.method + " is not used here; use GET or POST");

  // Parameters are cut off before comparing, so "application/json; charset=utf-8" passes. An HTML
  // form cannot send this type, and a script on another origin needs a CORS preflight for it.
  auto type = request.header_values("Content-Type");
  if (type.size() != 1 ||
      !iequals(type.front().substr(0, type.front().find(';')), "application/json"))
    return error_answer(415, "send the body as JSON with Content-Type: application/json");
  // The size is tested before parsing, so an oversized body costs no parser work.
  if (request.body.size() > kMaxHttpBody)
    return error_answer(413,
                        "the body is larger than " + std::to_string(kMaxHttpBody >> 20) + " MB");
  std::string parse_error;
  auto body = parse_json(request.body, &parse_error);
  if (!body) return error_answer(400, "the body was refused: " + parse_error);
  return handle_post(context, path, request.query(), *body);
}

HttpResponse handle_request(ServiceContext& context, const HttpRequest& request) {
  auto routed = route_request(context, request);
  // The work runs on the calling thread, which waits for it.
  if (auto* slow = std::get_if<SlowAnswer>(&routed)) return (*slow)();
  return std::get<HttpResponse>(std::move(routed));
}

void answer_off_loop(ServiceContext& context, SlowAnswer slow,
                     std::function<void(HttpResponse)> reply) {
  // Without a pool, `reply` is called before this function returns, so a caller must be ready for
  // that.
  if (context.blocking_work == nullptr) return reply(slow());
  // Shared by the two functions below: the pool thread fills it, and the io_context reads it only
  // after the work has ended, so the two never touch it at once.
  auto answer = std::make_shared<HttpResponse>();
  const bool taken = context.blocking_work->try_submit(
      [slow = std::move(slow), answer] {
        // The pool swallows exceptions and runs the reply regardless; without this catch the
        // caller would be sent an empty default answer.
        try {
          *answer = slow();
        } catch (const std::exception& error) {
          spdlog::error("a request failed off the event loop: {}", error.what());
          *answer = error_answer(500, "internal error; see the service log");
        }
      },
      [reply, answer] { reply(std::move(*answer)); });
  // A refused job runs neither function, so this is the only reply the caller gets.
  if (!taken)
    reply(error_answer(503, "too many local files are being read at once; add fewer at a time "
                            "or try again in a moment"));
}

}  // namespace brenvar::server
