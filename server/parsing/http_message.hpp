#pragma once

// The HTTP request and answer as the routing code sees them: plain values,
// so that routing is tested without a socket and compiled without Beast.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvar::server {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as sent
  HeaderList headers;  // in order, repeated names kept
  std::string body;

  // Every value of the header `name` (case-insensitive), in order.
  std::vector<std::string> header_values(std::string_view name) const;
  std::string path() const;   // target before '?'
  std::string query() const;  // target after '?', empty when none
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  HeaderList headers;  // extra headers besides Content-Type
};

bool iequals(std::string_view a, std::string_view b);

}  // namespace brenvar::server
