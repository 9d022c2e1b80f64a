// Host and Origin values as a hostile client would send them: the first two
// bytes are the port, the rest one value per line, Host values before an
// empty line and Origin values after it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "parsing/http_message.hpp"
#include "web/request_guard.hpp"

using namespace brenvar::server;

namespace {

bool names_us(std::string_view authority, unsigned short port) {
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (iequals(authority, std::string(name) + ":" + std::to_string(port))) return true;
    if (port == 80 && iequals(authority, name)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto port = static_cast<unsigned short>(data[0] << 8 | data[1]);
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<std::string> hosts, origins;
  auto* list = &hosts;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    if (line.empty())
      list = &origins;
    else
      list->emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (is_allowed_host(hosts, port)) FUZZ_CHECK(hosts.size() == 1 && names_us(hosts[0], port));
  if (is_allowed_origin(origins, port)) {
    FUZZ_CHECK(origins.size() <= 1);
    if (!origins.empty())
      FUZZ_CHECK(origins[0].size() > 7 && iequals(origins[0].substr(0, 7), "http://") &&
                 names_us(std::string_view(origins[0]).substr(7), port));
  }
  return 0;
}
