// Which targets the link opener hands to the system's default handler: mail,
// telephone and web links, nothing else.
#pragma once

#include <string_view>

namespace brenvar {

inline constexpr std::string_view kLinkOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

bool link_may_open(std::string_view target);

}  // namespace brenvar
