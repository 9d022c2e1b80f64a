// The parts of an absolute URL the shell's policies look at, parsed by GLib
// so that user info, odd ports and case tricks are read the way a browser
// reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenvar {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case, brackets of IPv6 literals removed
  int port = -1;       // -1 when the URL names none
  std::string path;

  // nullopt for anything that is not an absolute URL.
  static std::optional<ParsedUrl> parse(std::string_view text);

  // Port written out, or the scheme's default for http and https.
  int effective_port() const;
};

// Same scheme, host and effective port.
bool same_origin(const ParsedUrl& a, const ParsedUrl& b);

}  // namespace brenvar
