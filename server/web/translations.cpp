/*
 * Gathers the JSON files of one folder into a single object keyed by file stem, so `en.json`
 * becomes the member `en`.
 */
#include "web/translations.hpp"

#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>

#include "parsing/bounded_json.hpp"

namespace brenvar::server {
namespace fs = std::filesystem;
using nlohmann::json;

json load_translations(const fs::path& locales_dir) {
  json document = json::object();
  std::error_code ec;
  // Given an error_code, the iterator of a folder that cannot be opened equals the end, so the
  // result is then an empty object, not an exception.
  for (const auto& entry : fs::directory_iterator(locales_dir, ec)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string why;
    auto tree = parse_json(text.str(), &why);
    if (!tree || !tree->is_object()) {
      spdlog::error("translation file {} is left out: {}", entry.path().string(),
                    tree ? "it is not a JSON object" : why);
      continue;
    }
    document[entry.path().stem().string()] = std::move(*tree);
  }
  return document;
}

}  // namespace brenvar::server
