#pragma once

// The client's main page as served at "/": the template with the session id,
// the session's record and the version filled in, and the content-security
// policy that goes with it.

#include <string>
#include <string_view>
#include <vector>

namespace brenvar::server {

inline constexpr std::string_view kSessionPlaceholder = "__BRENVAR_SESSION_ID__";
inline constexpr std::string_view kVersionPlaceholder = "__BRENVAR_VERSION__";
// Inside a <script type="application/json"> block: the page shows the
// session it was rendered for in its first frame without asking for it.
inline constexpr std::string_view kSessionRecordPlaceholder = "__BRENVAR_SESSION_RECORD__";

struct RenderedPage {
  std::string html;
  std::string content_security_policy;
};

// `host` is the validated Host header the page was asked for; the page may
// open its WebSocket there and nowhere else. `session_record` is the current
// session as JSON text ("null" without one).
RenderedPage render_main_page(std::string_view page_template, std::string_view session_id,
                              std::string_view host, std::string_view session_record = "null");

// JSON text as it may stand inside a <script> data block: "<", ">" and "&"
// become \u escapes, so no part of the text (a summary's "</script>") can end
// the block or open a comment; it stays the same JSON.
std::string escape_json_for_page(std::string_view json);

// The id as it may stand inside a JavaScript string or an HTML attribute:
// anything but letters, digits and "-_.:" becomes a \uXXXX escape.
std::string escape_for_page(std::string_view id);

// The bodies of the inline <script> elements (those without src), in order.
std::vector<std::string> inline_scripts(std::string_view html);

std::string sha256_base64(std::string_view bytes);

}  // namespace brenvar::server
