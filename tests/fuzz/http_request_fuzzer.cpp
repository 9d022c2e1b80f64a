// A raw request head as it comes off the socket: parsed as the listener
// parses it, then seen through the routing code's plain request and the
// Host and Origin checks.

#include <boost/beast/http.hpp>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "parsing/http_message.hpp"
#include "web/request_guard.hpp"

namespace http = boost::beast::http;
using namespace brenvar::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(64 * 1024);
  // With eager set, the single put call below goes on past the header into the body; without it,
  // parsing would stop once the header was complete.
  parser.eager(true);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  // Only the header has to be complete, so a request whose body is still short goes on to the
  // checks.
  if (ec || !parser.is_header_done()) return 0;
  const auto& request = parser.get();

  HttpRequest plain;
  plain.method = std::string(request.method_string());
  plain.target = std::string(request.target());
  for (const auto& field : request)
    plain.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  plain.body = request.body();

  const auto query = plain.query();
  const auto path = plain.path();
  FUZZ_CHECK(path.find('?') == std::string::npos);
  // Splitting at the first question mark must lose nothing: "/a?x=1" gives "/a" and "x=1", and
  // "/a?" gives an empty query yet still gets its question mark back.
  FUZZ_CHECK(plain.target == (plain.target.find('?') == std::string::npos ? path : path + "?" + query));

  // The lookups use a different case from the usual spelling on purpose, and a repeated header
  // must yield one value per occurrence, which the count below confirms for Host.
  auto hosts = plain.header_values("host");
  auto origins = plain.header_values("ORIGIN");
  std::size_t host_count = 0;
  for (const auto& [name, value] : plain.headers) host_count += iequals(name, "Host");
  FUZZ_CHECK(hosts.size() == host_count);
  for (unsigned short port : {80, 8765}) {
    if (is_allowed_host(hosts, port)) FUZZ_CHECK(hosts.size() == 1);
    if (is_allowed_origin(origins, port)) FUZZ_CHECK(origins.size() <= 1);
  }
  return 0;
}
