/*
 * Gathers the JSON files of one folder into a single object keyed by file name without extension,
 * so de.json ends up under "de".
 */
#include "core/translations.hpp"

#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>

namespace brenvar::server {
namespace fs = std::filesystem;
using nlohmann::json;

json load_translations(const fs::path& locales_dir) {
  json document = json::object();
  std::error_code ec;
  // A folder that cannot be opened sets ec and yields no entries, giving an empty object.
  for (const auto& entry : fs::directory_iterator(locales_dir, ec)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A file that cannot be read leaves empty text, which fails to parse.
    auto tree = json::parse(text.str(), nullptr, false);
    if (tree.is_discarded() || !tree.is_object()) {
      spdlog::error("translation file {} is not a JSON object; left out", entry.path().string());
      continue;
    }
    document[entry.path().stem().string()] = std::move(tree);
  }
  return document;
}

}  // namespace brenvar::server
