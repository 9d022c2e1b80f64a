// The buttons of the alert and confirm boxes the window draws for its page,
// in the language the page says it shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenvar {

struct DialogLabels {
  std::string_view accept;  // "OK"
  std::string_view cancel;  // "Cancel"
};

// One of the page's languages ("zh-TW", "zh-CN", "en") for a language tag
// the page gives ("en-GB", "zh-Hant", "zh"); nullopt for any other.
std::optional<std::string> page_language_of(std::string_view tag);

// Labels in `language`, a result of page_language_of; the page's first
// language (zh-TW) before the page has said one.
DialogLabels dialog_labels(std::string_view language);

}  // namespace brenvar
