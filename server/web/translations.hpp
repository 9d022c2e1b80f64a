#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

namespace brenvar::server {

// The translation document: one member per `<code>.json` in `locales_dir`,
// holding that file's object. A file that does not parse is left out, with a
// log line naming it.
nlohmann::json load_translations(const std::filesystem::path& locales_dir);

}  // namespace brenvar::server
