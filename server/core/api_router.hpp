#pragma once

// Every HTTP request of the web service, answered without touching a socket.

#include <optional>

#include "core/http_message.hpp"
#include "core/service_context.hpp"

namespace brenvar::server {

HttpResponse handle_request(ServiceContext& context, const HttpRequest& request);

// The refusal for a WebSocket upgrade request, or nothing when it may proceed.
std::optional<HttpResponse> refuse_websocket_upgrade(const ServiceContext& context,
                                                     const HttpRequest& request);

}  // namespace brenvar::server
