#pragma once

// The per-run secret that separates the user's own window from every other
// local process. A request carries it in the path prefix /k/<key> (how the
// window first arrives) or in the cookie that answer sets (every later
// request, the WebSocket included). Only /health goes without it.

#include <optional>
#include <string>
#include <string_view>

#include "parsing/http_message.hpp"

namespace brenvar::server {

// 32 bytes from the system's random source, as 64 hex digits.
std::string make_access_key();

// The path prefix that carries the key: "/k/<key>".
std::string access_path(std::string_view key);

// Equal length and equal bytes, in time that does not depend on where they differ.
bool same_key(std::string_view given, std::string_view key);

struct Admission {
  // Set when the request is refused: 401 with what to do.
  std::optional<HttpResponse> refusal;
  // The request came through the key prefix: its answer sets the cookie.
  bool set_cookie = false;
  // The request carried the key. A request admitted without it (/health)
  // may carry no body: nothing is read from a caller without the key.
  bool key_shown = false;
};

// Decides whether `request` may go on to routing and strips the key prefix
// from its target. Needs only the request line and the headers, so it runs
// before any body is read. `port` names the cookie, since browsers share cookies
// between the ports of one host.
Admission admit(HttpRequest& request, std::string_view key, unsigned short port);

// Whether the answer to a request admitted this way, for `path` (with the
// key prefix already taken off), may keep its own caching headers instead of
// "no-store". Only the client's static files fetched with the cookie may:
// their bytes are the same for everyone and their address holds no key.
// Through the keyed address they are not kept, since the cache would hold it.
bool may_be_cached(const Admission& admission, std::string_view path);

// The Set-Cookie value that carries the key on every later request.
std::string access_cookie(std::string_view key, unsigned short port);

}  // namespace brenvar::server
