#pragma once

// Every HTTP request of the web service, answered without touching a socket.

#include <functional>
#include <optional>
#include <variant>

#include "parsing/http_message.hpp"
#include "web/service_context.hpp"

namespace brenvar::server {

HttpResponse handle_request(ServiceContext& context, const HttpRequest& request);

// An answer whose work must not run on the event loop (reading a local file).
using SlowAnswer = std::function<HttpResponse()>;
using RoutedRequest = std::variant<HttpResponse, SlowAnswer>;

// Like handle_request, but slow work comes back undone, for answer_off_loop.
RoutedRequest route_request(ServiceContext& context, const HttpRequest& request);

// Does `slow` on the context's blocking-work pool and hands its answer to
// `reply` on the io_context; a full pool is answered 503 at once. Without a
// pool the work is done here.
void answer_off_loop(ServiceContext& context, SlowAnswer slow,
                     std::function<void(HttpResponse)> reply);

// The refusal for a WebSocket upgrade request, or nothing when it may proceed.
std::optional<HttpResponse> refuse_websocket_upgrade(const ServiceContext& context,
                                                     const HttpRequest& request);

}  // namespace brenvar::server
